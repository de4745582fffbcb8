#!/usr/bin/env node
// Answers --version as the assistant's command-line program does.
const { version } = require('./package.json');
if (process.argv.slice(2).includes('--version')) {
  console.log(`Quorvane ${version} (journey)`);
} else {
  console.log(`quorvane ${version}: a stand-in with nothing else to do`);
}
