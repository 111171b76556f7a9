#!/bin/sh
# Stands in for the ping program in tests: prints its arguments on a line of their own, then the lines a Windows
# ping prints for the loopback address given last. With VORN_FAKE_PING_LOG set it also appends that address to
# the file named, so a test can count the pings.
echo "ARGS: $*"
for last; do :; done
if [ -n "$VORN_FAKE_PING_LOG" ]; then echo "$last" >> "$VORN_FAKE_PING_LOG"; fi
case "$last" in
  127.0.0.2) printf 'Pinging 127.0.0.2 with 32 bytes of data:\r\nReply from 127.0.0.2: bytes=32 time=3ms TTL=64\r\n' ;;
  127.0.0.3) printf 'Pinging 127.0.0.3 with 32 bytes of data:\r\nRequest timed out.\r\n' ;;
  127.0.0.4) printf 'Reply from 127.0.0.4: bytes=32 time<1ms TTL=128\r\n' ;;
  ::1) printf 'Reply from ::1: time=7ms TTL=64\n' ;;
  *) echo "Destination host unreachable." ;;
esac
