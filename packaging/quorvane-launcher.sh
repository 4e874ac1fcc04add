#!/bin/sh
# Starts the QuORVANE app, which lives with its Assets folder in lib/quorvane, out of the way of
# PATH.
prefix=$(dirname "$(dirname "$(readlink -f "$0")")")
exec "$prefix/lib/quorvane/QuORVANE" "$@"
