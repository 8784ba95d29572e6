#!/bin/sh
# Saves a picture of every window of the program into the folder given, on a virtual X display
# (xvfb-run) of the screen size given (1280x1024 unless told) when one is installed, else on the
# offscreen platform.
#   tools/screenshots/screenshots.sh <build folder> <output folder> [<width>x<height>]
set -e
[ $# -eq 2 ] || [ $# -eq 3 ] ||
  { echo "usage: $0 <build folder> <output folder> [<width>x<height>]" >&2; exit 2; }
tool="$1/tools/screenshots/velantrisk-screenshots"
screen="${3:-1280x1024}"
mkdir -p "$2"
if command -v xvfb-run >/dev/null 2>&1; then
  QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 ${screen}x24" "$tool" "$2"
fi
QT_QPA_PLATFORM=offscreen exec "$tool" "$2"
