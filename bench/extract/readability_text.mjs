// Runs Mozilla's Readability once on every page of a corpus folder (one
// sub-folder per page, each with a source.html and optionally an
// expected-metadata.json naming the page's url) and writes each article's
// HTML to OUT_DIR/<page>.html (an empty file when Readability finds none),
// for extract-eval --compare to score against the corpus's expectations.
//
// usage: node readability_text.mjs CORPUS_DIR OUT_DIR
// Needs NODE_PATH to hold @mozilla/readability and jsdom (the compare script
// installs them into a temporary folder).
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { JSDOM, VirtualConsole } = require('jsdom');
const { Readability } = require('@mozilla/readability');

const [dir, out] = process.argv.slice(2);
fs.mkdirSync(out, { recursive: true });
const virtualConsole = new VirtualConsole();
let found = 0;
let pages = 0;
for (const name of fs.readdirSync(dir).sort()) {
  const source = path.join(dir, name, 'source.html');
  if (!fs.existsSync(source)) continue;
  ++pages;
  let url = 'http://fakehost/test/page.html';
  try {
    const meta = JSON.parse(fs.readFileSync(path.join(dir, name, 'expected-metadata.json'), 'utf8'));
    if (typeof meta.url === 'string' && meta.url) url = meta.url;
  } catch {
    // No metadata: the corpus's default address.
  }
  let html = '';
  try {
    const doc = new JSDOM(fs.readFileSync(source, 'utf8'), { url, virtualConsole }).window.document;
    const article = new Readability(doc).parse();
    if (article && article.content) {
      html = article.content;
      ++found;
    }
  } catch {
    // A page Readability cannot handle scores as empty.
  }
  fs.writeFileSync(path.join(out, `${name}.html`), html);
}
console.error(`readability_text: ${found} articles from ${pages} pages`);
