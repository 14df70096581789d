// One live stream for every page of the face open in this browser: a
// browser gives a site only a few connections at once, and each page's own
// stream would hold one of them for good. Pages connect to this shared
// worker; it keeps the one stream and hands each message to every page.
const ports = new Set();
let latestState = null;
let source = null;
let retry = 500;

function broadcast(message) {
  for (const p of ports) p.postMessage(message);
}

function connect() {
  source = new EventSource('api/events');
  source.addEventListener('state', (e) => {
    retry = 500;
    latestState = e.data;
    broadcast({ type: 'state', data: e.data });
  });
  source.addEventListener('log', (e) => broadcast({ type: 'log', data: e.data }));
  source.onerror = () => {
    source.close();
    broadcast({ type: 'down' });
    setTimeout(connect, retry);
    retry = Math.min(retry * 2, 8000);
  };
}

onconnect = (e) => {
  const port = e.ports[0];
  ports.add(port);
  port.onmessage = (m) => {
    if (m.data === 'close') ports.delete(port);
  };
  if (latestState !== null) port.postMessage({ type: 'state', data: latestState });
  if (source === null) connect();
  port.start();
};
