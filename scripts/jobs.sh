# Sourced by every script that builds or runs ctest: how many jobs at once. VAVI_JOBS
# sets it (a machine shared with other builds wants fewer than it has processors);
# without it, one per processor.
VAVI_JOBS=${VAVI_JOBS:-$(nproc)}
if ! [[ $VAVI_JOBS =~ ^[1-9][0-9]*$ ]]; then
  echo "${0##*/}: VAVI_JOBS must be a number of jobs, 1 or more (it is '$VAVI_JOBS')" >&2
  exit 2
fi
export VAVI_JOBS
