#pragma once
// The page, its script and its style, shipped inside the program (generated at build
// time from web/page/): the timing network has no internet, and nothing is fetched from
// anywhere but the bridge.

extern const char kWebPageHtml[];
extern const char kWebPageScript[];
extern const char kWebPageStyle[];
