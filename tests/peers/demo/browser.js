'use strict';
// The demo's browser, for the private display of scripts/run (which has no
// browser of its own): opens an https address the way a browser would for
// the application's links (single sign-on, the wall, support): follows
// redirects, shows the page in a window titled with the page's title (the
// sign-on pages put their address there, which is how the application
// finds them) and offers the page's links (a.choice) as the window's
// buttons; a chosen link opens in the same way. The certificate authority
// is the one SSL_CERT_FILE names (the demo's), else the system's.
//
// Run: node browser.js URL   (as xdg-open is run: the address alone)
// With VX_BROWSER_RECORD naming a file, each address handed over is first
// added to it as a line, whether it opens or not (what the journeys check
// a link's opening by).

const https = require('https');
const fs = require('fs');
const { spawn } = require('child_process');

const ca = process.env.SSL_CERT_FILE ? fs.readFileSync(process.env.SSL_CERT_FILE) : undefined;

function fetchPage(url, redirects = 0) {
  return new Promise((resolve, reject) => {
    let u;
    try { u = new URL(url); } catch (e) { reject(new Error(`not an address: ${url}`)); return; }
    if (u.protocol !== 'https:') { reject(new Error(`only https addresses open here: ${url}`)); return; }
    const req = https.get(u, { ca, timeout: 10000 }, (res) => {
      const chunks = [];
      res.on('data', (c) => { if (chunks.length < 256) chunks.push(c); });
      res.on('end', () => {
        if (res.statusCode >= 300 && res.statusCode < 400 && res.headers.location && redirects < 5) {
          resolve(fetchPage(new URL(res.headers.location, u).toString(), redirects + 1));
          return;
        }
        resolve({ url: u.toString(), status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') });
      });
    });
    req.on('timeout', () => req.destroy(new Error('no answer')));
    req.on('error', reject);
  });
}

function unescape(text) {
  return text.replace(/&#([0-9]{1,6});/g, (m, n) => String.fromCharCode(Number(n)))
    .replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"');
}

// Shows the page; resolves with the chosen link's address, or null.
function show(page) {
  const title = /<title>([^<]*)<\/title>/i.exec(page.text);
  const body = /<p>([^<]*)<\/p>/i.exec(page.text);
  const links = [];
  const re = /<a class="choice" href="([^"]*)">([^<]*)<\/a>/g;
  for (let m; (m = re.exec(page.text)) && links.length < 8;)
    links.push({ href: new URL(unescape(m[1]), page.url).toString(), label: unescape(m[2]).replace(/[^A-Za-z0-9 ]/g, '') });
  const buttons = links.map((l, i) => `${l.label || 'Link'}:${10 + i}`).concat(['Close:1']).join(',');
  const text = body ? unescape(body[1]) : `${page.status}`;
  return new Promise((resolve) => {
    // The first choice is the default: Return takes it.
    const first = links.length ? ['-default', links[0].label || 'Link'] : [];
    const window = spawn('xmessage', ['-title', title ? unescape(title[1]) : page.url, '-buttons', buttons,
                                      ...first, '-geometry', '+40+40', text], { stdio: 'ignore' });
    window.on('exit', (code) => resolve(code >= 10 && code < 10 + links.length ? links[code - 10].href : null));
    window.on('error', () => resolve(null));
  });
}

async function main() {
  let url = process.argv[2];
  if (process.env.VX_BROWSER_RECORD) {
    try { fs.appendFileSync(process.env.VX_BROWSER_RECORD, `${url}\n`); } catch (e) { console.error(`browser: ${e.message}`); }
  }
  while (url) {
    let page;
    try { page = await fetchPage(url); } catch (e) { console.error(`browser: ${e.message}`); process.exit(1); }
    url = await show(page);
  }
}
main();
