#!/usr/bin/env bash
# Regenerates tests/core/fixtures/failures/: what real npm (10.9.4 and 9.9.4) and PowerShell print
# when a global install of quorvane fails, for the tests of the failure explanations.
#   tools/capture_failures.sh [FOLDER] [CASE...]      (FOLDER "" fetches npm, as when absent)
# FOLDER holds npm10/package and npm9/package (unpacked npm tarballs); without it both are fetched
# with `npm pack` into a temporary folder. With CASEs, only those fixtures are written again.
# Every server is on loopback and started here. The file-system cases (EACCES, EPERM, EBUSY,
# ENOSPC) need root: they use setpriv, chattr, and mounts inside a private mount namespace.
# PowerShell comes from tools/powershell.sh and tools/powershell-windows.sh (run under Wine).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
out=$repo/tests/core/fixtures/failures
mkdir -p "$out"

work=$(mktemp -d /tmp/qv-capture-XXXXXX)
chmod 755 "$work" # the EACCES case runs npm as nobody in a folder under it
server_pids=()
cleanup() {
  local pid
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # An immutable file left behind by an interrupted EPERM case would make rm fail.
  chattr -R -i "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

npm_dir=${1:-}
if [ $# -gt 0 ]; then shift; fi
if [ -z "$npm_dir" ]; then
  npm_dir=$work/npm
  mkdir -p "$npm_dir/npm10" "$npm_dir/npm9"
  (cd "$npm_dir" && npm pack --silent npm@10.9.4 npm@9.9.4 >/dev/null)
  tar -xzf "$npm_dir/npm-10.9.4.tgz" -C "$npm_dir/npm10"
  tar -xzf "$npm_dir/npm-9.9.4.tgz" -C "$npm_dir/npm9"
fi
npm10=$(cd "$npm_dir/npm10/package" && pwd)
npm9=$(cd "$npm_dir/npm9/package" && pwd)
node=$(command -v node)
wanted=("$@")

# One Python program plays every server: a registry (http or https), and sockets that misbehave.
cat >"$work/serve.py" <<'EOF'
import base64, gzip, hashlib, io, json, socket, ssl, sys, tarfile, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

mode, port_file, opts = sys.argv[1], sys.argv[2], sys.argv[3:]

def opt(name, default=None):
    return opts[opts.index(name) + 1] if name in opts else default

def tarball(cli_text, engines, big_mb):
    meta = {"name": "quorvane", "version": "2.5.0", "bin": {"quorvane": "cli.js"}}
    if engines:
        meta["engines"] = {"node": engines}
    files = [("package/package.json", json.dumps(meta, indent=2).encode() + b"\n", 0o644),
             ("package/cli.js", cli_text.encode(), 0o755)]
    if big_mb:
        # Incompressible, yet the same bytes every run so the captured integrity stays put.
        h, chunks = b"quorvane", []
        for _ in range(big_mb * 1024 * 1024 // 32):
            h = hashlib.sha256(h).digest()
            chunks.append(h)
        files.append(("package/data.bin", b"".join(chunks), 0o644))
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, data, perm in files:
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(data), perm, 499162500
            t.addfile(info, io.BytesIO(data))
    packed = io.BytesIO()
    with gzip.GzipFile(fileobj=packed, mode="wb", mtime=0) as z:
        z.write(raw.getvalue())
    return packed.getvalue()

def listen():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    return s

def announce(port):
    with open(port_file + ".new", "w") as f:
        f.write(str(port))
    import os
    os.rename(port_file + ".new", port_file)

def read_request(c):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(65536)
        if not chunk:
            break
        data += chunk
    return data

if mode == "registry":
    cli = '#!/usr/bin/env node\nconsole.log("quorvane 2.5.0");\n'
    good = tarball(cli, opt("--engines"), int(opt("--big-mb", "0")))
    # The same package with one byte of its program changed: valid, but not what the document says.
    served = tarball(cli.replace("2.5.0", "2.5.1"), opt("--engines"), int(opt("--big-mb", "0"))) \
        if "--corrupt" in opts else good
    tls = opt("--tls")
    sock = listen()
    port = sock.getsockname()[1]
    base = "%s://127.0.0.1:%d" % ("https" if tls else "http", port)
    version = {"name": "quorvane", "version": "2.5.0", "bin": {"quorvane": "cli.js"},
               "dist": {"tarball": base + "/quorvane/-/quorvane-2.5.0.tgz",
                        "shasum": hashlib.sha1(good).hexdigest(),
                        "integrity": "sha512-" + base64.b64encode(hashlib.sha512(good).digest()).decode()}}
    if opt("--engines"):
        version["engines"] = {"node": opt("--engines")}
    doc = json.dumps({"name": "quorvane", "dist-tags": {"latest": "2.5.0"},
                      "versions": {"2.5.0": version}}).encode()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        def log_message(self, *a):
            pass
        def do_GET(self):
            path = self.path.split("?")[0]
            if "--missing" not in opts and path == "/quorvane":
                self.reply(200, "application/json", doc)
            elif "--missing" not in opts and path == "/quorvane/-/quorvane-2.5.0.tgz":
                self.reply(200, "application/octet-stream", served)
            else:
                self.reply(404, "application/json", b'{"error":"Not found"}')
        def reply(self, status, ctype, body):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", port), Handler, bind_and_activate=False)
    server.socket = sock
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(tls, opt("--key"))
        server.socket = ctx.wrap_socket(sock, server_side=True)
    announce(port)
    server.serve_forever()

if mode == "files":
    # A folder served as it is: the installer script for the install command's cases.
    import functools
    from http.server import SimpleHTTPRequestHandler
    class Quiet(SimpleHTTPRequestHandler):
        def log_message(self, *a):
            pass
    server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=opts[0]))
    announce(server.server_address[1])
    server.serve_forever()

if mode == "backlog":
    # One connection fills a backlog of zero; the kernel then drops every further SYN, so a
    # client's connect times out as it would against a host that never answers.
    s = socket.socket()
    s.bind(("127.0.0.1", int(opt("--port"))))
    s.listen(0)
    filler = socket.create_connection(("127.0.0.1", int(opt("--port"))))
    announce(s.getsockname()[1])
    while True:
        time.sleep(3600)

sock = listen()
announce(sock.getsockname()[1])
held = []

def serve(c):
    request = read_request(c)
    if mode == "hang":
        held.append(c)  # accepted and read, never answered
    elif mode == "reset":
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        c.close()
    elif mode == "close":
        c.shutdown(socket.SHUT_RDWR)
        c.close()
    elif mode == "proxy407":
        body = b"Proxy Authentication Required\n"
        c.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                  b"Proxy-Authenticate: Basic realm=\"quorvane-capture\"\r\n"
                  b"Content-Type: text/plain\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        c.close()

while True:
    conn, _ = sock.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
EOF

# start_server NAME MODE [OPTION...]: starts serve.py; sets port_NAME.
start_server() {
  local name=$1 mode=$2 i
  shift 2
  rm -f "$work/port-$name"
  python3 "$work/serve.py" "$mode" "$work/port-$name" "$@" &
  server_pids+=($!)
  for i in $(seq 200); do [ -s "$work/port-$name" ] && break; sleep 0.05; done
  [ -s "$work/port-$name" ] || { echo "The $name server did not start." >&2; exit 1; }
  printf -v "port_$name" '%s' "$(cat "$work/port-$name")"
}

# A closed port: bound once, then released.
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

want() { # CASE: true when CASE is to be written
  [ ${#wanted[@]} -eq 0 ] && return 0
  local w
  for w in "${wanted[@]}"; do [ "$w" = "$1" ] && return 0; done
  return 1
}

# new_case: a fresh folder (world-readable, for the case run as nobody) with a HOME, an npm cache
# and a global prefix; sets $t.
new_case() {
  t=$(mktemp -d "$work/case-XXXXXX")
  chmod 755 "$t"
  mkdir -p "$t/home" "$t/cache" "$t/prefix"
}

# npm_env: the environment of every npm run, nothing inherited from this machine.
npm_env() {
  echo env -i PATH="$(dirname "$node"):/usr/bin:/bin" HOME="$t/home" npm_config_cache="$t/cache" \
    npm_config_globalconfig="$t/npmrc" npm_config_userconfig="$t/home/.npmrc" LANG=C.UTF-8
}

# Options of every npm run; the timeout is short so a silent server fails fast.
npm_args() { # REGISTRY
  echo --prefix="$t/prefix" --registry="$1" --fetch-retries=0 --fetch-timeout=3000 \
    --no-audit --no-fund --no-update-notifier
}

# normalise < RAW > FIXTURE: the per-run folder, ports, timestamps and timings become placeholders,
# as does the suffix of npm's retired folder (a hash of its path, which holds the per-run folder).
normalise() {
  local win="Z:${t//\//\\\\}" # the same folder as Windows programs under Wine name it
  sed -E -e "s#$t#<tmp>#g; s#$win#<tmp>#g" \
    -e 's#_logs/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9_]+Z-debug-#_logs/<time>-debug-#g' \
    -e "s#$npm10#<npm>#g; s#$npm9#<npm>#g" \
    -e 's#(127\.0\.0\.1|localhost|\[::ffff:127\.0\.0\.1\]):[0-9]+#\1:<port>#g; s#^(npm (error|ERR!) +port: )[0-9]+,#\1<port>,#' \
    -e 's# in [0-9.]+m?s$# in <time>#' \
    -e 's#/\.quorvane-[A-Za-z0-9]{8}#/.quorvane-<hash>#g'
}

# capture CASE COMMAND...: runs COMMAND, writes its normalised output to CASE.txt, and keeps the
# exit status in $status.
capture() {
  local name=$1
  shift
  set +e
  "$@" >"$t/output" 2>&1 </dev/null
  status=$?
  set -e
  normalise <"$t/output" >"$out/$name.txt"
  echo "$name: exit status $status" >&2
}

# npm_case CASE NPMDIR REGISTRY [ARG...]: `npm install -g quorvane` (or ARGs) in a fresh case.
npm_case() {
  local name=$1 dir=$2 registry=$3
  shift 3
  [ $# -gt 0 ] || set -- quorvane
  new_case
  capture "$name" $(npm_env) "$node" "$dir/bin/npm-cli.js" install -g "$@" $(npm_args "$registry")
}

registry_up() { # NAME [OPTION...]: a loopback registry serving quorvane 2.5.0
  local name=$1
  shift
  start_server "$name" registry "$@"
}

# --- network ---
if want npm10-econnrefused; then
  npm_case npm10-econnrefused "$npm10" "http://127.0.0.1:$closed_port/"
fi
if want npm9-econnrefused; then
  npm_case npm9-econnrefused "$npm9" "http://127.0.0.1:$closed_port/"
fi
# A server that accepts and never answers: npm's own fetch timeout ends the wait.
if want npm10-fetch-error-timeout || want npm9-fetch-error-timeout; then
  start_server hang hang
  want npm10-fetch-error-timeout && npm_case npm10-fetch-error-timeout "$npm10" "http://127.0.0.1:$port_hang/"
  want npm9-fetch-error-timeout && npm_case npm9-fetch-error-timeout "$npm9" "http://127.0.0.1:$port_hang/"
fi
if want npm10-econnreset; then
  start_server reset reset
  npm_case npm10-econnreset "$npm10" "http://127.0.0.1:$port_reset/"
fi
if want npm10-socket-hang-up; then
  start_server close close
  npm_case npm10-socket-hang-up "$npm10" "http://127.0.0.1:$port_close/"
fi
# A connect that the kernel gives up on (ETIMEDOUT): in a private network namespace whose SYN
# retries are cut to one (about 3 s), against a listener whose backlog is full; npm's own timeout
# is longer.
if want npm10-etimedout; then
  new_case
  capture npm10-etimedout unshare -n bash -c '
    ip link set lo up && echo 1 >/proc/sys/net/ipv4/tcp_syn_retries || exit 99
    python3 "$1" backlog "$2" --port 4873 & server=$!
    for i in $(seq 200); do [ -s "$2" ] && break; sleep 0.05; done
    shift 2
    "$@"; status=$?
    kill $server
    exit $status' _ "$work/serve.py" "$t/backlog-port" \
    $(npm_env) "$node" "$npm10/bin/npm-cli.js" install -g quorvane \
    $(npm_args http://127.0.0.1:4873/) --fetch-timeout=30000
fi

# --- name resolution ---
if want npm10-enotfound; then
  npm_case npm10-enotfound "$npm10" http://quorvane-registry.invalid/
fi
# With no network at all the resolver cannot ask anyone: EAI_AGAIN.
if want npm10-eai-again; then
  new_case
  capture npm10-eai-again unshare -n $(npm_env) "$node" "$npm10/bin/npm-cli.js" install -g quorvane \
    $(npm_args http://quorvane-registry.invalid/)
fi

# --- proxy ---
# The registry address is plain http so npm sends the request itself to the http proxy; the
# port behind it is closed, so a bypassed proxy would show as ECONNREFUSED instead.
if want npm10-proxy-407; then
  start_server proxy proxy407
  npm_case npm10-proxy-407 "$npm10" "http://127.0.0.1:$closed_port/" quorvane \
    --proxy="http://127.0.0.1:$port_proxy/" --https-proxy="http://127.0.0.1:$port_proxy/"
fi

# A proxy that npm is told to use, on a closed port (a proxy tool that was closed): set in npm's
# settings, and as HTTPS_PROXY in the environment. The registry's name is never looked up.
if want npm10-proxy-refused; then
  npm_case npm10-proxy-refused "$npm10" https://quorvane-registry.invalid/ quorvane \
    --https-proxy="http://127.0.0.1:$closed_port/"
fi
if want npm10-proxy-env-refused; then
  new_case
  capture npm10-proxy-env-refused $(npm_env) HTTPS_PROXY="http://127.0.0.1:$closed_port/" "$node" \
    "$npm10/bin/npm-cli.js" install -g quorvane $(npm_args https://quorvane-registry.invalid/)
fi

# --- TLS ---
tls_cases=(npm10-self-signed-leaf npm10-self-signed-in-chain npm10-unknown-issuer npm10-issuer-not-local
  npm10-cert-expired)
tls_wanted=
for c in "${tls_cases[@]}"; do want "$c" && tls_wanted=1; done
if [ -n "$tls_wanted" ]; then
  pki=$work/pki
  mkdir -p "$pki"
  ext=$pki/leaf.ext
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' >"$ext"
  printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n' >"$pki/ca.ext"
  ossl() { openssl "$@" 2>/dev/null; }
  key() { ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$pki/$1.key"; }
  # ca NAME SUBJECT [ISSUER]: a CA certificate, self-signed or issued by ISSUER.
  ca() {
    key "$1"
    if [ -z "${3:-}" ]; then
      ossl req -x509 -new -key "$pki/$1.key" -subj "$2" -days 3650 -extensions v3_ca \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out "$pki/$1.crt"
    else
      ossl req -new -key "$pki/$1.key" -subj "$2" -out "$pki/$1.csr"
      ossl x509 -req -in "$pki/$1.csr" -CA "$pki/$3.crt" -CAkey "$pki/$3.key" -CAcreateserial -days 3650 \
        -extfile "$pki/ca.ext" -out "$pki/$1.crt"
    fi
  }
  leaf() { # NAME ISSUER
    key "$1"
    ossl req -new -key "$pki/$1.key" -subj /CN=127.0.0.1 -out "$pki/$1.csr"
    ossl x509 -req -in "$pki/$1.csr" -CA "$pki/$2.crt" -CAkey "$pki/$2.key" -CAcreateserial -days 365 \
      -extfile "$ext" -out "$pki/$1.crt"
  }
  # A self-signed leaf for 127.0.0.1.
  key self
  ossl req -x509 -new -key "$pki/self.key" -subj /CN=127.0.0.1 -days 365 \
    -addext subjectAltName=IP:127.0.0.1 -addext basicConstraints=CA:FALSE -out "$pki/self.crt"
  # A leaf from an untrusted root, sent with that root.
  ca root "/CN=Quorvane Capture Untrusted Root"
  leaf chained root
  cat "$pki/chained.crt" "$pki/root.crt" >"$pki/chained-full.crt"
  # A leaf from an intermediate (of that root) that the server leaves out, or sends without the
  # root.
  ca inter "/CN=Quorvane Capture Intermediate" root
  leaf orphan inter
  # A leaf whose validity ended long ago, from a root npm is told to trust (--cafile).
  ca trusted "/CN=Quorvane Capture Trusted Root"
  key expired
  ossl req -new -key "$pki/expired.key" -subj /CN=127.0.0.1 -out "$pki/expired.csr"
  mkdir -p "$pki/ca-db"
  : >"$pki/ca-db/index.txt"
  echo 01 >"$pki/ca-db/serial"
  cat >"$pki/ca.cnf" <<CNF
[ca]
default_ca = expired_ca
[expired_ca]
database = $pki/ca-db/index.txt
serial = $pki/ca-db/serial
new_certs_dir = $pki/ca-db
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
CNF
  ossl ca -batch -config "$pki/ca.cnf" -cert "$pki/trusted.crt" -keyfile "$pki/trusted.key" \
    -startdate 20200101000000Z -enddate 20210101000000Z -extfile "$ext" \
    -in "$pki/expired.csr" -out "$pki/expired.crt"

  tls_case() { # CASE CERTCHAIN KEY [NPM-OPTION...]
    local name=$1 chain=$2 keyfile=$3
    shift 3
    want "$name" || return 0
    start_server tls registry --tls "$chain" --key "$keyfile"
    npm_case "$name" "$npm10" "https://127.0.0.1:$port_tls/" quorvane "$@"
  }
  tls_case npm10-self-signed-leaf "$pki/self.crt" "$pki/self.key"
  tls_case npm10-self-signed-in-chain "$pki/chained-full.crt" "$pki/chained.key"
  tls_case npm10-unknown-issuer "$pki/orphan.crt" "$pki/orphan.key"
  cat "$pki/orphan.crt" "$pki/inter.crt" >"$pki/orphan-inter.crt"
  tls_case npm10-issuer-not-local "$pki/orphan-inter.crt" "$pki/orphan.key"
  tls_case npm10-cert-expired "$pki/expired.crt" "$pki/expired.key" --cafile="$pki/trusted.crt"
fi

# --- registry answers ---
if want npm10-e404 || want npm9-e404; then
  start_server missing registry --missing
  want npm10-e404 && npm_case npm10-e404 "$npm10" "http://127.0.0.1:$port_missing/"
  want npm9-e404 && npm_case npm9-e404 "$npm9" "http://127.0.0.1:$port_missing/"
fi
start_server good registry
registry=http://127.0.0.1:$port_good/
if want npm10-success; then
  npm_case npm10-success "$npm10" "$registry"
fi
if want npm10-etarget; then
  npm_case npm10-etarget "$npm10" "$registry" quorvane@9.9.9
fi
if want npm10-eintegrity; then
  start_server corrupt registry --corrupt
  npm_case npm10-eintegrity "$npm10" "http://127.0.0.1:$port_corrupt/"
fi
if want npm10-ebadengine; then
  start_server engines registry --engines '>=99'
  npm_case npm10-ebadengine "$npm10" "http://127.0.0.1:$port_engines/" quorvane --engine-strict
fi

# --- the global install cannot be written ---
# installed_case: a fresh case whose prefix already holds quorvane 2.5.0, installed by root.
installed_case() {
  new_case
  $(npm_env) "$node" "$npm10/bin/npm-cli.js" install -g quorvane $(npm_args "$registry") >/dev/null 2>&1
  [ -f "$t/prefix/lib/node_modules/quorvane/cli.js" ] || { echo "The first install failed." >&2; exit 1; }
}
if [ "$(id -u)" != 0 ]; then
  echo "Not root: the EACCES, EPERM, EBUSY and ENOSPC cases are left as they are." >&2
else
  # EACCES: an unprivileged user installs over root's global install, with a cache of its own.
  if want npm10-eacces; then
    installed_case
    mkdir -p "$t/cache-nobody"
    chown -R nobody:nogroup "$t/home" "$t/cache-nobody"
    capture npm10-eacces setpriv --reuid=nobody --regid=nogroup --clear-groups \
      $(npm_env) npm_config_cache="$t/cache-nobody" "$node" "$npm10/bin/npm-cli.js" install -g quorvane \
      $(npm_args "$registry")
  fi
  # immutable_case CASE PATH: PATH (under lib/node_modules) is made immutable, which even root
  # cannot change, before npm installs over it.
  immutable_case() {
    want "$1" || return 0
    installed_case
    chattr +i "$t/prefix/lib/node_modules/$2"
    capture "$1" $(npm_env) "$node" "$npm10/bin/npm-cli.js" install -g quorvane $(npm_args "$registry")
    chattr -R -i "$t/prefix/lib" 2>/dev/null || true
  }
  # The folder that holds the package: npm cannot make its staging folder beside it (EPERM).
  immutable_case npm10-eperm .
  # The package's own folder: npm fails inside its removal (ENOTDIR).
  immutable_case npm10-enotdir quorvane
  # One file of the package: npm replaces the package, warns, and succeeds.
  immutable_case npm10-success-cleanup-warning quorvane/cli.js
  # EBUSY: the installed package's folder is a mount point (in a private mount namespace).
  if want npm10-ebusy; then
    installed_case
    capture npm10-ebusy unshare -m --propagation private bash -c '
      mount --bind "$1" "$1" || exit 99
      shift
      exec "$@"' _ "$t/prefix/lib/node_modules/quorvane" \
      $(npm_env) "$node" "$npm10/bin/npm-cli.js" install -g quorvane $(npm_args "$registry")
  fi

  # ENOSPC: a small tmpfs, filled up but for a few KB, mounted (in a private mount namespace) on
  # the prefix or on the cache; the package carries 1 MB that cannot be compressed. npm may still
  # exit 0 here, so the exit status is the capture's last line.
  full_case() { # CASE FOLDER
    want "$1" || return 0
    new_case
    capture "$1" unshare -m --propagation private bash -c '
      mount -t tmpfs -o size=4m qv-capture "$1" || exit 99
      dd if=/dev/zero of="$1/.fill" bs=64k >/dev/null 2>&1
      truncate -s -16k "$1/.fill"
      shift
      exec "$@"' _ "$t/$2" \
      $(npm_env) "$node" "$npm10/bin/npm-cli.js" install -g quorvane $(npm_args "$big_registry")
    echo "exit status: $status" >>"$out/$1.txt"
  }
  if want npm10-enospc || want npm10-enospc-cache; then
    start_server big registry --big-mb 1
    big_registry=http://127.0.0.1:$port_big/
    full_case npm10-enospc prefix
    full_case npm10-enospc-cache cache
  fi
fi

# --- no npm, no node ---
# PowerShell 7 asked to run npm where PATH holds no npm (the project's own PowerShell, installed
# once per machine by tools/powershell.sh, unless pwsh is on PATH).
if want pwsh-npm-not-recognized; then
  pwsh=$(command -v pwsh || true)
  if [ -z "$pwsh" ]; then
    pwsh_dir=$("$repo/tools/powershell.sh" || true)
    [ -z "$pwsh_dir" ] || pwsh=$pwsh_dir/bin/pwsh
  fi
  if [ -z "$pwsh" ]; then
    echo "No PowerShell 7: pwsh-npm-not-recognized is left as it is." >&2
  else
    new_case
    mkdir -p "$t/no-npm"
    capture pwsh-npm-not-recognized env -i PATH="$t/no-npm" HOME="$t/home" POWERSHELL_TELEMETRY_OPTOUT=1 \
      POWERSHELL_UPDATECHECK=Off DOTNET_CLI_TELEMETRY_OPTOUT=1 "$pwsh" -NoProfile -Command '& npm install -g quorvane'
  fi
fi
# The one-click install command itself (printed by the build's install_command helper, run by
# PowerShell 7): the installer script cannot be fetched, and its digest is not the one expected.
if want install-command-download-failed || want install-command-digest-differs; then
  helper=${QV_INSTALL_COMMAND:-$repo/build/helpers/install_command}
  pwsh=$(command -v pwsh || true)
  if [ -z "$pwsh" ]; then
    pwsh_dir=$("$repo/tools/powershell.sh" || true)
    [ -z "$pwsh_dir" ] || pwsh=$pwsh_dir/bin/pwsh
  fi
  if [ ! -x "$helper" ] || [ -z "$pwsh" ]; then
    echo "No $helper (build first) or no PowerShell 7: the install-command cases are left as they are." >&2
  else
    new_case
    printf "Write-Output 'installer'\r\n" >"$t/install.ps1"
    start_server files files "$t"
    zeros=$(printf '0%.0s' $(seq 64))
    run_install_command() { # URL
      env -i PATH=/usr/bin:/bin HOME="$t/home" POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off \
        DOTNET_CLI_TELEMETRY_OPTOUT=1 "$pwsh" -NoProfile -NonInteractive -Command "$("$helper" "$1" "$zeros")"
    }
    want install-command-download-failed &&
      capture install-command-download-failed run_install_command "http://127.0.0.1:$closed_port/install.ps1"
    want install-command-digest-differs &&
      capture install-command-digest-differs run_install_command "http://127.0.0.1:$port_files/install.ps1"
  fi
fi
# npm's own shell shim where PATH holds no node: only what the shim needs to start.
if want node-missing-shim; then
  new_case
  mkdir -p "$t/no-node"
  for tool in bash dirname uname; do ln -s "$(command -v "$tool")" "$t/no-node/$tool"; done
  capture node-missing-shim env -i PATH="$t/no-node" HOME="$t/home" "$npm10/bin/npm" install -g quorvane
fi

# PowerShell 7 for Windows under Wine (tools/powershell-windows.sh) running a script with
# -ExecutionPolicy Restricted. It is started by a batch file in a console of its own, as the
# program's hidden children are, with its output in a file: started straight from here it would
# have no console and quit at once.
if want pwsh-windows-scripts-disabled; then
  wine64=/usr/lib/wine/wine64
  win_ps=
  [ -x "$wine64" ] && win_ps=$("$repo/tools/powershell-windows.sh" || true)
  if [ -z "$win_ps" ]; then
    echo "No Wine or no PowerShell for Windows: pwsh-windows-scripts-disabled is left as it is." >&2
  else
    new_case
    winpath() { local p="Z:$1"; echo "${p//\//\\}"; }
    printf 'npm install -g quorvane\r\n' >"$t/install.ps1"
    printf '@echo off\r\n"%s" -NoProfile -ExecutionPolicy Restricted -File "%s" >"%s" 2>&1\r\n>"%s" echo %%ERRORLEVEL%%\r\n' \
      "$(winpath "$win_ps/pwsh/pwsh.exe")" "$(winpath "$t/install.ps1")" "$(winpath "$t/output")" \
      "$(winpath "$t/status")" >"$t/run.cmd"
    (
      export WINEPREFIX=$t/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=b;mshtml=;winemenubuilder.exe=d"
      export DOTNET_ROOT=$(winpath "$win_ps/dotnet") DOTNET_EnableWriteXorExecute=0 \
        POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off
      # Without address randomization: see cmake/wine-emu.sh.in.
      # A new prefix: no graphics (the console needs none); let its server write the registry.
      setarch "$(uname -m)" -R "$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
        </dev/null >"$t/wine.log" 2>&1
      /usr/lib/wine/wineserver -w
      timeout 300 setarch "$(uname -m)" -R "$wine64" start /wait /min cmd /c "$(winpath "$t/run.cmd")" \
        </dev/null >>"$t/wine.log" 2>&1 || true
      /usr/lib/wine/wineserver -k 2>/dev/null || true
    )
    if [ -s "$t/output" ]; then
      normalise <"$t/output" >"$out/pwsh-windows-scripts-disabled.txt"
      echo "pwsh-windows-scripts-disabled: exit status $(tr -d '\r ' <"$t/status")" >&2
    else
      echo "PowerShell for Windows printed nothing: pwsh-windows-scripts-disabled is left as it is." >&2
      cat "$t/wine.log" >&2
    fi
  fi
fi
