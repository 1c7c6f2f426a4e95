// Times Mozilla's Readability on every page of a corpus folder (one
// sub-folder per page, each with a source.html), the way the reader-view
// extractor is timed by bench/extract/reader_compare_main.cc.
//
// usage: node readability_time.mjs CORPUS_DIR REPETITIONS
// Needs NODE_PATH to hold @mozilla/readability and jsdom (the compare script
// installs them into a temporary folder).
//
// Per page and repetition it measures, with a fresh DOM each time (parse()
// changes the document): the JSDOM construction (HTML parsing into a DOM),
// and Readability's parse() alone. It prints the median over pages of each
// page's median, and the sum over pages, in milliseconds.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { JSDOM, VirtualConsole } = require('jsdom');
const { Readability } = require('@mozilla/readability');

const [dir, repsArg] = process.argv.slice(2);
const reps = Number(repsArg || 5);
const url = 'http://fakehost/test/page.html';

function median(v) {
  const s = [...v].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

const pages = fs.readdirSync(dir).sort()
  .map((name) => path.join(dir, name, 'source.html'))
  .filter((file) => fs.existsSync(file))
  .map((file) => fs.readFileSync(file, 'utf8'));

// Page scripts are not run and resources not loaded (jsdom's defaults);
// the console of the pages is dropped.
const virtualConsole = new VirtualConsole();
const dom = (html) => new JSDOM(html, { url, virtualConsole });

// One untimed round, so the JIT has seen every code path.
for (const html of pages) new Readability(dom(html).window.document).parse();

const domMs = [];
const parseMs = [];
let found = 0;
for (const html of pages) {
  const d = [];
  const p = [];
  for (let r = 0; r < reps; ++r) {
    const t0 = process.hrtime.bigint();
    const doc = dom(html).window.document;
    const t1 = process.hrtime.bigint();
    const article = new Readability(doc).parse();
    const t2 = process.hrtime.bigint();
    d.push(Number(t1 - t0) / 1e6);
    p.push(Number(t2 - t1) / 1e6);
    if (r === 0 && article && article.content) ++found;
  }
  domMs.push(median(d));
  parseMs.push(median(p));
}
const both = domMs.map((v, i) => v + parseMs[i]);
const sum = (v) => v.reduce((a, b) => a + b, 0);
console.log(JSON.stringify({
  pages: pages.length,
  articles: found,
  median_ms_with_dom: median(both),
  median_ms_parse_only: median(parseMs),
  total_ms_with_dom: sum(both),
  total_ms_parse_only: sum(parseMs),
}));
