#!/usr/bin/env node
// A loopback stand-in for the https hosts the product's PowerShell scripts download from.
// Clients reach it as their HTTP(S) proxy; it answers every request itself from local files and
// never opens an outgoing connection.
//
//   node https_standin.js --root DIR --port-file FILE [--log FILE] [--hosts a,b]
//                         [--ca-out DIR] [--state DIR]
//
//   --root DIR       files are served from DIR/<host>/<path> (host without port)
//   --port-file FILE receives the listening port (127.0.0.1, chosen by the system) once ready
//   --log FILE       one line per request: time method host path status
//   --hosts a,b      leaf certificates made at start-up instead of on the first CONNECT
//   --ca-out DIR     where ca.pem and ca.cer go (default: the parent of --root)
//   --state DIR      where keys and certificates are made (default: a fresh temp folder,
//                    removed on exit)
//
// CONNECT host:port is answered with 200 and TLS is terminated here with a certificate for
// that host signed by a throw-away CA (CN "Quorvane test CA", valid 2 days). Plain proxy
// requests (GET http://host/path) and direct ones (GET /path with a Host header) are served too.
// Only GET and HEAD; a missing file is 404. SIGTERM or SIGINT ends it.
'use strict';

const crypto = require('crypto');
const { execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { pipeline } = require('stream');
const tls = require('tls');

function parseArgs(argv) {
  const opts = { hosts: [] };
  const valued = new Set(['--root', '--port-file', '--log', '--hosts', '--ca-out', '--state']);
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    if (!valued.has(name) || i + 1 >= argv.length) usage(`bad argument: ${name}`);
    const value = argv[++i];
    if (name === '--hosts') opts.hosts = value.split(',').map((h) => h.trim()).filter(Boolean);
    else opts[name.slice(2).replace('-', '_')] = value;
  }
  if (!opts.root || !opts.port_file) usage('--root and --port-file are required');
  return opts;
}

function usage(message) {
  process.stderr.write(`${message}\nusage: node https_standin.js --root DIR --port-file FILE ` +
    '[--log FILE] [--hosts a,b] [--ca-out DIR] [--state DIR]\n');
  process.exit(2);
}

const opts = parseArgs(process.argv.slice(2));
const root = path.resolve(opts.root);
const caOut = path.resolve(opts.ca_out || path.join(root, '..'));
const ownState = !opts.state;
const state = ownState ? fs.mkdtempSync(path.join(os.tmpdir(), 'https-standin-')) : path.resolve(opts.state);
fs.mkdirSync(state, { recursive: true });
const log = opts.log ? fs.createWriteStream(opts.log, { flags: 'a' }) : null;

// Host names become folder and file names: letters, digits, dots and dashes only, so a request
// can never name a path outside --root or the state folder.
const HOST_RE = /^[A-Za-z0-9](?:[A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$/;
const IPV4_RE = /^\d{1,3}(?:\.\d{1,3}){3}$/;

function openssl(args, input) {
  try {
    return execFileSync('openssl', args, { cwd: state, input, stdio: ['pipe', 'pipe', 'pipe'] });
  } catch (err) {
    if (err.code === 'ENOENT') throw new Error('openssl not found (Debian: apt-get install openssl)');
    throw new Error(`openssl ${args[0]} failed: ${err.stderr ? err.stderr.toString().trim() : err.message}`);
  }
}

// A config file of our own, so the distribution's openssl.cnf defaults add no extensions.
function writeConfig(name, body) {
  const file = path.join(state, name);
  fs.writeFileSync(file, body);
  return file;
}

// RSA rather than EC: Windows' (and Wine's) certificate chain code has supported it longest.
function makeCa() {
  const cnf = writeConfig('ca.cnf', [
    '[req]', 'distinguished_name = dn', 'x509_extensions = ext', 'prompt = no',
    '[dn]', 'CN = Quorvane test CA',
    '[ext]', 'basicConstraints = critical,CA:TRUE', 'keyUsage = critical,keyCertSign,cRLSign',
    'subjectKeyIdentifier = hash', '',
  ].join('\n'));
  openssl(['req', '-x509', '-config', cnf, '-newkey', 'rsa:2048', '-nodes', '-sha256', '-days', '2',
    '-set_serial', '0x' + crypto.randomBytes(8).toString('hex'),
    '-keyout', path.join(state, 'ca.key'), '-out', path.join(state, 'ca.pem')]);
  const pem = fs.readFileSync(path.join(state, 'ca.pem'));
  fs.mkdirSync(caOut, { recursive: true });
  fs.writeFileSync(path.join(caOut, 'ca.pem'), pem);
  // Windows' certificate APIs (X509Certificate2, certutil) take the DER form most readily.
  fs.writeFileSync(path.join(caOut, 'ca.cer'), new crypto.X509Certificate(pem).raw);
}

const contexts = new Map(); // host -> tls.SecureContext

// Synchronous on purpose: a CONNECT for a new host waits a few hundred ms once, and the code
// stays free of races between two first CONNECTs for the same host.
function contextFor(host) {
  let ctx = contexts.get(host);
  if (ctx) return ctx;
  const key = path.join(state, `${host}.key`);
  const csr = path.join(state, `${host}.csr`);
  const crt = path.join(state, `${host}.pem`);
  const san = IPV4_RE.test(host) ? `IP:${host}` : `DNS:${host}`;
  const ext = writeConfig(`${host}.ext`, [
    `subjectAltName = ${san}`, 'basicConstraints = critical,CA:FALSE',
    'keyUsage = critical,digitalSignature,keyEncipherment', 'extendedKeyUsage = serverAuth',
    'subjectKeyIdentifier = hash', 'authorityKeyIdentifier = keyid', '',
  ].join('\n'));
  const cnf = writeConfig(`${host}.cnf`, [
    '[req]', 'distinguished_name = dn', 'prompt = no', '[dn]', `CN = ${host}`, '',
  ].join('\n'));
  openssl(['req', '-new', '-config', cnf, '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', csr]);
  openssl(['x509', '-req', '-in', csr, '-CA', path.join(state, 'ca.pem'), '-CAkey', path.join(state, 'ca.key'),
    '-set_serial', '0x' + crypto.randomBytes(8).toString('hex'), '-days', '2', '-sha256',
    '-extfile', ext, '-out', crt]);
  // The chain includes the CA so clients that only trust it can build the path without lookups.
  ctx = tls.createSecureContext({
    key: fs.readFileSync(key),
    cert: Buffer.concat([fs.readFileSync(crt), fs.readFileSync(path.join(state, 'ca.pem'))]),
  });
  contexts.set(host, ctx);
  return ctx;
}

function logLine(method, host, urlPath, status) {
  if (log) log.write(`${new Date().toISOString()} ${method} ${host} ${urlPath} ${status}\n`);
}

function contentType(file) {
  if (file.endsWith('.json')) return 'application/json';
  // Real mirrors send SHASUMS256.txt as text; PowerShell returns octet-stream content as bytes.
  if (file.endsWith('.txt')) return 'text/plain; charset=utf-8';
  return 'application/octet-stream';
}

// DIR/<host>/<path>, or null when the request names nothing servable there.
function fileFor(host, pathname) {
  let decoded;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  const base = path.join(root, host);
  const file = path.join(base, decoded);
  if (!file.startsWith(base + path.sep)) return null;
  return file;
}

function send(res, status, text) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
  res.end(res.req.method === 'HEAD' ? undefined : text);
}

function serve(req, res) {
  // Inside a CONNECT tunnel the host is the one the certificate was made for.
  const tunnelHost = req.socket.standinHost;
  let url;
  try {
    url = new URL(req.url, `http://${tunnelHost || req.headers.host || 'invalid'}`);
  } catch {
    url = null;
  }
  const host = tunnelHost || (url && url.hostname);
  const urlPath = url ? url.pathname : req.url;
  const finish = (status) => logLine(req.method, host || '-', urlPath, status);

  if (!host || !HOST_RE.test(host) || !url) {
    finish(400);
    return send(res, 400, 'bad request\n');
  }
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    finish(405);
    res.setHeader('Allow', 'GET, HEAD');
    return send(res, 405, 'only GET and HEAD\n');
  }
  const file = fileFor(host, url.pathname);
  let stat = null;
  try {
    if (file) stat = fs.statSync(file);
  } catch {
    stat = null;
  }
  if (!stat || !stat.isFile()) {
    finish(404);
    return send(res, 404, 'not found\n');
  }
  finish(200);
  res.writeHead(200, {
    'Content-Type': contentType(file),
    'Content-Length': stat.size,
    'Last-Modified': stat.mtime.toUTCString(),
  });
  if (req.method === 'HEAD') return res.end();
  // pipeline closes the file when the client goes away mid-transfer.
  pipeline(fs.createReadStream(file), res, () => {});
}

const server = http.createServer(serve);
const sockets = new Set();

server.on('connection', (socket) => {
  sockets.add(socket);
  socket.on('close', () => sockets.delete(socket));
  socket.on('error', () => {}); // a client that vanishes is not our failure
});

server.on('clientError', (err, socket) => socket.destroy());

server.on('connect', (req, socket, head) => {
  const m = /^\[?([^\]]+?)\]?:(\d+)$/.exec(req.url);
  const host = m && m[1];
  if (!host || !HOST_RE.test(host)) {
    logLine('CONNECT', req.url, '-', 400);
    socket.end('HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  let secureContext;
  try {
    secureContext = contextFor(host);
  } catch (err) {
    process.stderr.write(`${err.message}\n`);
    logLine('CONNECT', host, '-', 502);
    socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  logLine('CONNECT', host, `:${m[2]}`, 200);
  socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
  // Bytes the client sent right behind the CONNECT (its TLS hello) belong to the TLS layer.
  if (head && head.length) socket.unshift(head);
  const secure = new tls.TLSSocket(socket, { isServer: true, secureContext });
  secure.standinHost = host;
  secure.on('error', () => secure.destroy()); // failed handshakes: the untrusted-CA case
  // The decrypted stream is handled by the same HTTP server as plain requests.
  server.emit('connection', secure);
});

function shutdown() {
  server.close();
  for (const s of sockets) s.destroy();
  if (ownState) fs.rmSync(state, { recursive: true, force: true });
  if (log) log.end(() => process.exit(0));
  else process.exit(0);
}
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);

try {
  makeCa();
  for (const h of opts.hosts) {
    if (!HOST_RE.test(h)) throw new Error(`bad host name: ${h}`);
    contextFor(h);
  }
} catch (err) {
  process.stderr.write(`${err.message}\n`);
  if (ownState) fs.rmSync(state, { recursive: true, force: true });
  process.exit(1);
}

server.listen(0, '127.0.0.1', () => {
  // Written whole and renamed, so a reader polling for the file never sees it half written.
  const portFile = path.resolve(opts.port_file);
  const tmp = `${portFile}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, `${server.address().port}\n`);
  fs.renameSync(tmp, portFile);
});
