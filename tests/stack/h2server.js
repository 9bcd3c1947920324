// An HTTP/2 server over TLS for the tests, on Node's built-in http2 module:
// it offers only "h2" in ALPN. The first segment of a request's path picks
// the answer:
//
//   /store/...   read the whole body, then 200 "stored"
//   /refuse/...  read the whole body, then 403 with an error document
//   /early/...   answer 200 at once, read 1 MiB of the body, then reset the
//                stream (RST_STREAM with INTERNAL_ERROR)
//   /prompt/...  answer 200 at once, read the whole body, then end the
//                stream with "stored"
//
// Prints {"port": N} once listening, then one JSON line per request: method,
// path, headers, ALPN protocol, the number of body bytes read and their
// SHA-256. Ends when its standard input closes or after LIFETIME seconds.
//
//   node h2server.js CERT KEY LIFETIME

'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http2 = require('http2');

const [certFile, keyFile, lifetime] = process.argv.slice(2);
const EARLY_READ = 1 << 20;
const REFUSAL = '<Error><Code>AccessDenied</Code><Message>Request refused</Message></Error>';

const server = http2.createSecureServer({
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
  minVersion: 'TLSv1.2',
  allowHTTP1: false,
  settings: {initialWindowSize: 8 << 20},
});

server.on('session', (session) => {
  session.on('error', () => {});
  session.once('connect', () => session.setLocalWindowSize(32 << 20));
});

server.on('stream', (stream, headers) => {
  const path = headers[':path'] || '';
  const mode = path.split('/')[1];
  const hash = crypto.createHash('sha256');
  let bytes = 0;
  let recorded = false;
  const record = () => {
    if (recorded) {
      return;
    }
    recorded = true;
    const shown = {};
    for (const name of Object.keys(headers)) {
      shown[name] = String(headers[name]);
    }
    console.log(JSON.stringify({
      method: headers[':method'],
      path,
      headers: shown,
      alpn: stream.session ? stream.session.alpnProtocol : null,
      bytes,
      sha256: hash.digest('hex'),
    }));
  };
  stream.on('error', () => {});
  stream.on('close', record);

  if (mode === 'early') {
    stream.respond({':status': 200});
    stream.on('data', (chunk) => {
      if (recorded) {
        return;  // what comes after the reset is not counted
      }
      bytes += chunk.length;
      hash.update(chunk);
      if (bytes >= EARLY_READ && !stream.destroyed) {
        record();
        stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
      }
    });
    return;
  }
  if (mode === 'prompt') {
    stream.respond({':status': 200, 'content-type': 'text/plain'});
  }
  stream.on('data', (chunk) => {
    bytes += chunk.length;
    hash.update(chunk);
  });
  stream.on('end', () => {
    record();
    if (mode === 'prompt') {
      stream.end('stored');
    } else if (mode === 'refuse') {
      stream.respond({':status': 403, 'content-type': 'application/xml'});
      stream.end(REFUSAL);
    } else {
      stream.respond({':status': 200, 'content-type': 'text/plain'});
      stream.end('stored');
    }
  });
});

server.listen(0, '127.0.0.1', () => {
  console.log(JSON.stringify({port: server.address().port}));
});

// Bounded lifetime: the end of standard input (the test process went
// away), or the time limit, whichever comes first.
setTimeout(() => process.exit(0), Number(lifetime) * 1000);
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
