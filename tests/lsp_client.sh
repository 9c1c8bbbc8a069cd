# What the scripted clients of the language-server cases share. The runner
# sources it before a client and names, in E2E_OUTPUT, the file the
# server's standard output goes to, so a client can wait for what the
# server has written instead of for a fixed time.

# Writes one framed message.
send() { printf 'Content-Length: %d\r\n\r\n%s' "${#1}" "$1"; }

# Waits until the server has written TEXT at least COUNT times. A server too
# slow for two minutes is given up on: the client goes on, and the case
# fails on what the server wrote.
wait_for() {
  local count=$1 text=$2 polls=0
  while [ "$(grep -o -F -e "$text" "$E2E_OUTPUT" 2>/dev/null | wc -l)" -lt "$count" ]; do
    polls=$((polls + 1))
    if [ "$polls" -gt 2400 ]; then
      echo "client: gave up after 120 s waiting for $count of $text" >&2
      return 1
    fi
    sleep 0.05
  done
}

# The stamp of the completion list the server answered request ID with,
# which each of its items carries in its "data" beside its index.
list_stamp() {
  wait_for 1 "\"id\":$1,\"result\"" || return 1
  sed -n "s/.*\"id\":$1,\"result\"//p" "$E2E_OUTPUT" | grep -o -E '"data":\[[0-9]+,"[0-9a-f]{16}"\]' | head -n 1 |
    sed 's/.*,"\([0-9a-f]*\)"\]/\1/'
}
