// Drives the upload form's script against a stand-in for the server's two endpoints and checks
// that it speaks their protocol: Base64 chunks to /fileupload.kvl, then one notification post.
//
//   node fileupload_page_test.js path/to/fileupload.html
'use strict';
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');

const CHUNK_STORED = '{"part":"2"}';
const SESSION_ERROR = '<html><body>Error validating user session, please relogin</body></html>';

class Element {
  constructor(tag, attributes = {}) {
    this.tag = tag;
    this.attributes = attributes;
    this.children = [];
    this.listeners = {};
    this.style = {};
    this.className = '';
    this.disabled = false;
    this.value = '';
    this.files = [];
    this.classList = { add() {}, remove() {} };
    this.text = '';
  }
  getAttribute(name) { return this.attributes[name]; }
  addEventListener(type, listener) { (this.listeners[type] = this.listeners[type] || []).push(listener); }
  fire(type, event = {}) { (this.listeners[type] || []).forEach((l) => l(Object.assign({ preventDefault() {} }, event))); }
  appendChild(child) { this.children.push(child); return child; }
  set textContent(value) { this.text = String(value); if (value === '') this.children = []; }
  get textContent() { return this.text; }
}

function makePage(values, server) {
  const html = fs.readFileSync(process.argv[2], 'utf8');
  for (const placeholder of ['%sessionid%', '%username%', '%userpath%']) {
    assert.ok(html.includes(placeholder), placeholder + ' missing from the template');
  }
  const script = html.match(/<script>([\s\S]*?)<\/script>/)[1];
  const ids = {};
  for (const id of ['kv-files', 'kv-drop', 'kv-list', 'kv-start', 'kv-clear', 'kv-status', 'kv-refresh']) {
    ids[id] = new Element('x');
  }
  ids['kv-upload'] = new Element('div', { 'data-sid': values.sid, 'data-user': values.user, 'data-path': values.path });
  class FileReader {
    readAsDataURL(blob) {
      blob.arrayBuffer().then((buffer) => {
        this.result = 'data:application/octet-stream;base64,' + Buffer.from(buffer).toString('base64');
        this.onload();
      });
    }
  }
  class DOMParser {
    parseFromString(text) { return { body: { textContent: text.replace(/<[^>]*>/g, ' ') } }; }
  }
  const context = {
    document: { getElementById: (id) => ids[id], createElement: (tag) => new Element(tag) },
    FileReader, DOMParser, JSON, Math, Promise, Error, encodeURIComponent,
    fetch: async (url, init) => {
      const answer = server(url, JSON.parse(init.body));
      return { status: answer.status || 200, text: async () => answer.text };
    },
  };
  vm.runInNewContext(script, context);
  return ids;
}

function namedBlob(bytes, name) {
  const blob = new Blob([bytes]);
  Object.defineProperty(blob, 'name', { value: name });
  return blob;
}

async function settle(ids) {
  const done = () => /uploaded\./.test(ids['kv-status'].text) && !/Sending/.test(ids['kv-status'].text);
  for (let i = 0; i < 2000 && !done(); i++) {
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

async function uploadsInChunksThenNotifies() {
  const stored = {};
  const requests = [];
  const values = { sid: 'SID-1', user: 'Admin', path: 'Bob Smith' };
  const ids = makePage(values, (url, body) => {
    requests.push({ url, body });
    if (url === '/fileupload.kvl') {
      const bytes = Buffer.from(body.data, 'base64');
      stored[body.filename] = body.chunknumber === 0 ? bytes : Buffer.concat([stored[body.filename], bytes]);
      return { text: CHUNK_STORED };
    }
    return { text: '{"reply":"emails sent"}' };
  });
  const big = Buffer.alloc(3.5 * 1024 * 1024);
  for (let i = 0; i < big.length; i++) big[i] = (i * 7919) % 251;
  ids['kv-files'].files = [namedBlob(big, 'Zoë beach.png'), namedBlob(Buffer.alloc(0), 'empty.jpg'),
                           namedBlob(Buffer.from('x'), 'a:b.jpg')];
  ids['kv-files'].fire('change');
  assert.strictEqual(ids['kv-start'].disabled, false);
  ids['kv-start'].fire('click');
  await settle(ids);

  const chunks = requests.filter((r) => r.url === '/fileupload.kvl');
  const bigChunks = chunks.filter((r) => r.body.filename === 'Zoë beach.png');
  assert.deepStrictEqual(bigChunks.map((r) => r.body.chunknumber), [0, 1, 2, 3]);
  for (const { body } of chunks) {
    assert.deepStrictEqual(Object.keys(body).sort(),
                           ['chunknumber', 'data', 'filename', 'filesize', 'sid', 'username', 'userpath']);
    assert.strictEqual(body.username, 'Admin');
    assert.strictEqual(body.userpath, 'Bob Smith');
    assert.strictEqual(body.sid, 'SID-1');
    assert.ok(!/[\r\n=]/.test(body.data.slice(0, -2)), 'one line of Base64');
  }
  assert.strictEqual(bigChunks[0].body.filesize, big.length);
  assert.ok(stored['Zoë beach.png'].equals(big), 'chunks put together give the file');
  assert.deepStrictEqual(chunks.filter((r) => r.body.filename === 'empty.jpg').map((r) => r.body.data), ['']);
  assert.ok(!chunks.some((r) => r.body.filename === 'a:b.jpg'), 'a name the server refuses is not sent');

  const mails = requests.filter((r) => r.url === '/sendemail.kvl');
  assert.strictEqual(mails.length, 1);
  assert.deepStrictEqual(mails[0].body, {
    username: 'Admin', userpath: 'Bob Smith', sid: 'SID-1', filescount: 2,
    files: { files: [{ filename: 'Zoë beach.png', filesize: big.length }, { filename: 'empty.jpg', filesize: 0 }] },
  });
  assert.ok(requests.indexOf(mails[0]) === requests.length - 1, 'the notification comes last');
  assert.ok(/emails sent/.test(ids['kv-status'].text), ids['kv-status'].text);
  assert.strictEqual(ids['kv-refresh'].href, '/Bob%20Smith?getfiles=1&sid=SID-1&uname=Admin');
}

async function stopsAtASessionError() {
  const requests = [];
  const ids = makePage({ sid: 'old', user: 'bob', path: 'bob' }, (url, body) => {
    requests.push({ url, body });
    return { text: SESSION_ERROR };
  });
  ids['kv-files'].files = [namedBlob(Buffer.from('one'), 'one.jpg'), namedBlob(Buffer.from('two'), 'two.jpg')];
  ids['kv-files'].fire('change');
  ids['kv-start'].fire('click');
  await settle(ids);
  assert.deepStrictEqual(requests.map((r) => r.url), ['/fileupload.kvl'], 'nothing after the refusal');
  assert.ok(/log in again/.test(ids['kv-status'].text + ids['kv-list'].children[0].children[1].text));
}

(async () => {
  await uploadsInChunksThenNotifies();
  await stopsAtASessionError();
  console.log('fileupload page: all checks passed');
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
