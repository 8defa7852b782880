// Node 20 has no WebSocket global, and the hosted client builds its
// (unused) realtime transport at creation. Pages never open it; any attempt
// in a unit test fails loudly.
if (typeof (globalThis as { WebSocket?: unknown }).WebSocket === 'undefined') {
  (globalThis as { WebSocket?: unknown }).WebSocket = class {
    constructor() {
      throw new Error('WebSocket is not available in unit tests');
    }
  };
}
