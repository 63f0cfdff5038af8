#pragma once
// The program's own lines on standard error ("VavizodudOd: the journal is off: ..."),
// from whichever part of it has something to say. A program whose standard error may
// stall (the bridge without a window, read by a log collector that can fall behind, or
// piped into a pager that is paused) takes the lines over, so that no thread of a run
// ever waits for whoever reads them.
//
// Threading contract: both functions may be called from any thread.

#include <functional>
#include <string>

namespace plat {

/// Writes `line` and a line end to standard error at once, or hands it to the sink.
void SayOnStderr(const std::string& line);

/// From now on SayOnStderr hands each line to `sink` instead, which must return at once;
/// an empty one makes it write them itself again. Once this returns, the sink it
/// replaced is not called again, nor in a call.
void SetStderrSink(std::function<void(const std::string&)> sink);

}  // namespace plat
