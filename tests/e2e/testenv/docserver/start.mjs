// Starts the in-memory MongoDB-wire-compatible document server on loopback.
// Usage: node start.mjs [PORT]   (port 0 or none picks a free one)
// Prints "READY <port>" once it accepts connections; stops on SIGTERM/SIGINT
// or when its standard input closes.
import { CongoServer } from './node_modules/@push.rocks/smartmongo/dist_ts/congodb/index.js';

const wanted = Number.parseInt(process.argv[2] ?? '0', 10) || 0;
const server = new CongoServer({ host: '127.0.0.1', port: wanted });
await server.start();
const port = server.server.address().port;
process.stdout.write(`READY ${port}\n`);

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  try { await server.stop(); } finally { process.exit(0); }
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
if (process.argv.includes('--stop-on-stdin-close')) {
  process.stdin.on('end', stop);
  process.stdin.resume();
}
