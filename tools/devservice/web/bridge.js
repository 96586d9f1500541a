// The launcher's native bridge as a small promise API.
//   vzBridge.call(method, args)  -> Promise of the reply {data, handleId, msg, ret}
//   vzBridge.decode(data)        -> the JSON object carried percent-encoded in "data"
//   vzBridge.onTraffic(fn)       -> fn({kind, name, text}) for every native message and event
// Outside the launcher (no qt.webChannelTransport) every call fails with a clear error.
(function () {
    'use strict';
    const pending = new Map();
    const listeners = [];
    const eventHandlers = new Map();
    let sequence = 0;

    const ready = new Promise(function (resolve) {
        if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') {
            resolve(null);
            return;
        }
        new QWebChannel(qt.webChannelTransport, function (channel) {
            resolve(channel.objects.bridge || null);
        });
    });

    function notify(entry) {
        listeners.forEach(function (fn) { fn(entry); });
    }

    window.onNativeMessage = function (text) {
        notify({kind: 'message', name: 'onNativeMessage', text: String(text)});
        let reply;
        try {
            reply = JSON.parse(text);
        } catch (e) {
            return;
        }
        const resolve = pending.get(reply.handleId);
        if (resolve) {
            pending.delete(reply.handleId);
            resolve(reply);
        }
    };

    window.onNativeEvent = function (name, text) {
        notify({kind: 'event', name: String(name), text: String(text)});
        let payload = null;
        try {
            payload = JSON.parse(text);
        } catch (e) {
            payload = null;
        }
        (eventHandlers.get(name) || []).forEach(function (fn) { fn(payload); });
    };

    function call(method, args) {
        const handleId = 'h' + (++sequence) + '-' + Date.now().toString(36);
        return ready.then(function (bridge) {
            if (!bridge) {
                throw new Error('The native bridge is not available: open this page in the launcher.');
            }
            return new Promise(function (resolve) {
                pending.set(handleId, resolve);
                const request = JSON.stringify({method: method, args: args || {}, handleId: handleId});
                notify({kind: 'request', name: 'bridge.handle', text: request});
                bridge.handle(request);
            });
        });
    }

    function decode(data) {
        if (!data) {
            return null;
        }
        return JSON.parse(decodeURIComponent(data));
    }

    window.vzBridge = {
        call: call,
        decode: decode,
        ready: ready,
        onTraffic: function (fn) { listeners.push(fn); },
        onEvent: function (name, fn) {
            if (!eventHandlers.has(name)) {
                eventHandlers.set(name, []);
            }
            eventHandlers.get(name).push(fn);
        }
    };
})();
