# Sourced by the tools that lay something out once per machine in the cache beside the Windows Qt.
# start_layout PREFIX NAME takes the machine-wide lock for PREFIX (held until the script ends, so
# two runs share the result instead of racing); prints PREFIX and exits when another run finished
# it meanwhile; otherwise sets $work to a fresh folder in $cache, removed on exit, and $start.
start_layout() { # PREFIX NAME
  mkdir -p "$cache"
  exec 9>"$1.lock"
  flock 9
  if [ -f "$1/.complete" ]; then
    echo "$1"
    exit 0
  fi
  start=$(date +%s)
  work=$(mktemp -d "$cache/$2.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# finish_layout PREFIX FOLDER puts the laid-out FOLDER (inside $work) in PREFIX's place and marks
# it complete.
finish_layout() { # PREFIX FOLDER
  rm -rf "$1"
  mv "$2" "$1"
  rm -rf "$work"
  trap - EXIT
  touch "$1/.complete"
}
