#!/bin/sh
# Starts the QuORVANE app by its full path. The app looks for its Assets folder beside the
# executable it was started as, and a bare name found through PATH does not tell it where that is.
prefix=$(dirname "$(dirname "$(readlink -f "$0")")")
exec "$prefix/lib/quorvane/QuORVANE" "$@"
