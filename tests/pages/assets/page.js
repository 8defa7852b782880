// The tests' own page script: records every event it hears and tells the
// shell it is ready, like the real pages do.
const q = window.__QBK_INTERNALS__;
window.__qbkEvents = [];
window.__qbkListen = (name) => q.listen(name, (e) => window.__qbkEvents.push(e));
if (q) {
  for (const name of ['test-broadcast', 'oauth-timeout', 'oauth-callback', 'theme-changed']) window.__qbkListen(name);
  q.ready();
}
document.documentElement.dataset.qbkLoaded = '1';
