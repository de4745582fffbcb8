#!/usr/bin/env node
// A plain HTTP proxy for the journey, standing in for a proxy tool: the only way to hosts whose
// names resolve nowhere else.
//
//   node forward-proxy.js --port-file FILE --map HOST=127.0.0.1:PORT[,HOST=...] [--log FILE]
//
// Proxy requests (GET http://host:port/path) and CONNECT host:port are sent on to the mapped
// address; any other host gets 502, as a proxy that cannot reach it answers. SIGTERM ends it.
'use strict';

const fs = require('fs');
const http = require('http');
const net = require('net');

const opts = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!opts['port-file'] || !opts.map) {
  console.error('usage: forward-proxy.js --port-file FILE --map HOST=ADDR:PORT[,...] [--log FILE]');
  process.exit(2);
}
const map = new Map();
for (const entry of opts.map.split(',')) {
  const [host, target] = entry.split('=');
  const at = target.lastIndexOf(':');
  map.set(host.toLowerCase(), { host: target.slice(0, at), port: Number(target.slice(at + 1)) });
}
const log = (line) => { if (opts.log) fs.appendFileSync(opts.log, `${new Date().toISOString()} ${line}\n`); };

const server = http.createServer((req, res) => {
  let url;
  try { url = new URL(req.url); } catch { url = null; }
  const target = url && map.get(url.hostname.toLowerCase());
  log(`${req.method} ${req.url} ${target ? 'forwarded' : '502'}`);
  if (!target) {
    res.writeHead(502, { 'Content-Type': 'text/plain' });
    res.end('no route to host\n');
    return;
  }
  const upstream = http.request({ host: target.host, port: target.port, method: req.method,
                                  path: url.pathname + url.search, headers: req.headers }, (up) => {
    res.writeHead(up.statusCode, up.headers);
    up.pipe(res);
  });
  upstream.on('error', () => { res.writeHead(502); res.end(); });
  req.pipe(upstream);
});

server.on('connect', (req, socket, head) => {
  const [host] = req.url.split(':');
  const target = map.get(host.toLowerCase());
  log(`CONNECT ${req.url} ${target ? 'forwarded' : '502'}`);
  if (!target) {
    socket.end('HTTP/1.1 502 Bad Gateway\r\n\r\n');
    return;
  }
  const upstream = net.connect(target.port, target.host, () => {
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    upstream.write(head);
    upstream.pipe(socket);
    socket.pipe(upstream);
  });
  upstream.on('error', () => socket.destroy());
  socket.on('error', () => upstream.destroy());
});

server.listen(0, '127.0.0.1', () => fs.writeFileSync(opts['port-file'], String(server.address().port)));
process.on('SIGTERM', () => process.exit(0));
