#!/usr/bin/env node
// Checks the bundled PowerShell scripts before they are embedded in the program.
//
//   node check_ps1.js [--parse] [--bytes] [--texts FILE] script.ps1...
//
// --parse        parse with the PowerShell tree-sitter grammar, report ERROR/MISSING nodes
// --bytes        UTF-8 without BOM, CR LF after every line including the last
// --texts FILE   every required output text (and its colour, where given) is present;
//                FILE maps a script's base name to a list of strings or {text, color}
// With none of the three flags, --parse is implied.
'use strict';

const fs = require('fs');
const path = require('path');

function parseArgs(argv) {
  const opts = { parse: false, bytes: false, texts: null, files: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--parse') opts.parse = true;
    else if (a === '--bytes') opts.bytes = true;
    else if (a === '--texts') {
      if (i + 1 >= argv.length) throw new Error('--texts needs a file');
      opts.texts = argv[++i];
    } else if (a.startsWith('--')) throw new Error('unknown option ' + a);
    else opts.files.push(a);
  }
  if (!opts.parse && !opts.bytes && opts.texts === null) opts.parse = true;
  if (opts.files.length === 0) throw new Error('no script given');
  return opts;
}

// Line number (1-based) of a byte offset.
function lineAt(buf, offset) {
  let line = 1;
  for (let i = 0; i < offset && i < buf.length; i++) if (buf[i] === 0x0a) line++;
  return line;
}

// Offset of the first byte that is not part of well-formed UTF-8, or -1.
function firstInvalidUtf8(buf) {
  let i = 0;
  while (i < buf.length) {
    const b = buf[i];
    let n;
    let min;
    if (b < 0x80) { i++; continue; }
    else if (b >= 0xc2 && b <= 0xdf) { n = 1; min = 0x80; }
    else if (b >= 0xe0 && b <= 0xef) { n = 2; min = 0x800; }
    else if (b >= 0xf0 && b <= 0xf4) { n = 3; min = 0x10000; }
    else return i;
    let cp = b & (0x3f >> n);
    for (let k = 1; k <= n; k++) {
      const c = buf[i + k];
      if (c === undefined || (c & 0xc0) !== 0x80) return i;
      cp = (cp << 6) | (c & 0x3f);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
    if (cp < min || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return i;
    i += n + 1;
  }
  return -1;
}

function checkBytes(buf) {
  const problems = [];
  if (buf.length >= 3 && buf[0] === 0xef && buf[1] === 0xbb && buf[2] === 0xbf) {
    problems.push('line 1: starts with a UTF-8 byte-order mark');
  }
  const bad = firstInvalidUtf8(buf);
  if (bad >= 0) problems.push(`line ${lineAt(buf, bad)}: invalid UTF-8`);
  for (let i = 0; i < buf.length; i++) {
    if (buf[i] === 0x0d && buf[i + 1] !== 0x0a) {
      problems.push(`line ${lineAt(buf, i)}: lone CR`);
    } else if (buf[i] === 0x0a && (i === 0 || buf[i - 1] !== 0x0d)) {
      problems.push(`line ${lineAt(buf, i)}: LF without CR`);
    }
  }
  if (buf.length === 0) {
    problems.push('file is empty');
  } else if (!(buf.length >= 2 && buf[buf.length - 2] === 0x0d && buf[buf.length - 1] === 0x0a)) {
    problems.push(`line ${lineAt(buf, buf.length)}: last line does not end with CR LF`);
  }
  return problems;
}

function checkTexts(file, buf, table) {
  const name = path.basename(file);
  const required = table[name];
  if (!Array.isArray(required)) return [`no required texts listed for ${name}`];
  const lines = buf.toString('utf8').split(/\r?\n/);
  const problems = [];
  for (const entry of required) {
    const text = typeof entry === 'string' ? entry : entry.text;
    const color = typeof entry === 'string' ? null : entry.color;
    const holding = lines.filter((l) => l.includes(text));
    if (holding.length === 0) {
      problems.push(`missing text: ${JSON.stringify(text)}`);
      continue;
    }
    if (color) {
      const want = new RegExp(`-ForegroundColor\\s+${color}\\b`);
      if (!holding.some((l) => want.test(l))) {
        problems.push(`text ${JSON.stringify(text)} is not written in ${color}`);
      }
    }
  }
  return problems;
}

async function loadParser() {
  const { Parser, Language } = require('web-tree-sitter');
  await Parser.init();
  const wasm = require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm');
  const language = await Language.load(wasm);
  const parser = new Parser();
  parser.setLanguage(language);
  return parser;
}

function checkGrammar(parser, buf) {
  const source = buf.toString('utf8');
  const tree = parser.parse(source);
  const srcLines = source.split(/\r?\n/);
  const problems = [];
  const visit = (node) => {
    if (node.isError || node.isMissing) {
      const row = node.startPosition.row;
      const what = node.isMissing ? `MISSING ${node.type}` : 'ERROR';
      const snippet = (srcLines[row] || '').trim().slice(0, 80);
      problems.push(`line ${row + 1}, column ${node.startPosition.column + 1}: ${what}: ${snippet}`);
    }
    if (node.hasError || node.isMissing) {
      for (let i = 0; i < node.childCount; i++) visit(node.child(i));
    }
  };
  visit(tree.rootNode);
  tree.delete();
  return problems;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error('check_ps1: ' + e.message);
    return 2;
  }
  const table = opts.texts ? JSON.parse(fs.readFileSync(opts.texts, 'utf8')) : null;
  const parser = opts.parse ? await loadParser() : null;

  let failed = 0;
  for (const file of opts.files) {
    const buf = fs.readFileSync(file);
    const problems = [];
    if (opts.bytes) problems.push(...checkBytes(buf));
    if (table) problems.push(...checkTexts(file, buf, table));
    if (parser) problems.push(...checkGrammar(parser, buf));
    if (problems.length) {
      failed++;
      console.log(`FAIL ${file}`);
      for (const p of problems) console.log(`  ${p}`);
    } else {
      console.log(`ok   ${file}`);
    }
  }
  return failed ? 1 : 0;
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error('check_ps1: ' + (e && e.stack ? e.stack : e));
    process.exit(2);
  }
);
