// Test only: two mends for Node.js and npm under Wine 8, given to every node process of the
// journey through NODE_OPTIONS=--require. Real Windows needs neither.
'use strict';
const fs = require('fs');
const net = require('net');
const path = require('path');

// setKeepAlive() on a socket that is still connecting makes the connection fail with
// "connect UNKNOWN", and npm's agent always calls it, so npm would reach no registry: defer it
// until the socket has connected.
const setKeepAlive = net.Socket.prototype.setKeepAlive;
net.Socket.prototype.setKeepAlive = function (...args) {
  if (this.connecting) {
    this.once('connect', () => setKeepAlive.apply(this, args));
    return this;
  }
  return setKeepAlive.apply(this, args);
};

// Wine's cmd.exe stops at the line of npm's command shims that starts with
// `endLocal & goto #_undefined_# 2>NUL || title %COMSPEC% &`, so a command npm installed prints
// nothing there. When npm itself ends, that line of each shim beside node.exe (npm's global
// folder) keeps only its program call, and the exit status.
if (/[\\/]npm-cli\.js$/.test(process.argv[1] || '')) {
  process.on('exit', () => {
    const dir = path.dirname(process.execPath);
    for (const name of fs.readdirSync(dir)) {
      if (!name.toLowerCase().endsWith('.cmd')) continue;
      const shim = path.join(dir, name);
      const text = fs.readFileSync(shim, 'utf8');
      const fixed = text.replace(/^endLocal & goto #_undefined_# 2>NUL \|\| title %COMSPEC% & (.*)$/im, '$1\r\nexit /b %errorlevel%');
      if (fixed !== text) fs.writeFileSync(shim, fixed);
    }
  });
}
