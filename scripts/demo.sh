#!/bin/sh
echo "make demo: the console and the bus simulator are not built yet." >&2
exit 1
