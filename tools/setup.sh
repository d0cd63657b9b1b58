#!/bin/sh
# Runs a downloaded installer of the station silently, then removes the installer and this copy
# of the script. The station checks the installer's signature, copies this script beside it and
# starts it detached:
#   sh velstrand-setup.sh INSTALLER
# The installer's path arrives only as an argument; nothing is ever written into the script text.
if [ "$#" -ne 1 ]; then
  echo "usage: velstrand-setup.sh INSTALLER" >&2
  exit 2
fi
installer=$1
"$installer" --silent
status=$?
rm -f -- "$installer" "$0"
exit "$status"
