(function () {
    'use strict';
    const $ = function (id) { return document.getElementById(id); };
    // The launcher attaches the bridge to the first URL it loaded; late replies
    // such as the payment result are addressed to it.
    const bridgeUrl = location.href.split('#')[0];
    const innerPrefix = location.origin + '/inner/';
    const consentKey = 'vireozkit.agreed';

    function setStatus(text, kind) {
        const el = $('status');
        el.textContent = text;
        el.className = 'status' + (kind ? ' ' + kind : '');
    }

    function showError(error) {
        setStatus(error.message || String(error), 'bad');
    }

    // A call whose reply must say "Succeed"; anything else becomes an error.
    function callOk(method, args) {
        return vzBridge.call(method, args).then(function (reply) {
            if (reply.ret !== 0) {
                throw new Error(method + ': ' + (reply.msg || 'failed'));
            }
            return reply;
        });
    }

    // Traffic panel: every request, reply and event.
    function addTraffic(entry) {
        const item = document.createElement('li');
        item.className = entry.kind;
        const head = document.createElement('span');
        head.className = 'tag';
        head.textContent = new Date().toLocaleTimeString() + '  ' + entry.name;
        const body = document.createElement('code');
        body.textContent = entry.text;
        item.append(head, body);
        $('traffic').prepend(item);
    }
    vzBridge.onTraffic(addTraffic);
    $('clearLog').addEventListener('click', function () { $('traffic').replaceChildren(); });

    // Agreement.
    function sendAgreement(agree) {
        $('agreement').hidden = true;
        if (!agree) {
            localStorage.removeItem(consentKey);
            setStatus('Declined: the launcher closes.', 'bad');
        } else {
            setStatus('Agreement sent, waiting for the device identifier…');
        }
        return callOk('vuvazozare://sendAgreement', {agree: agree}).then(function (reply) {
            if (!agree) {
                return;
            }
            localStorage.setItem(consentKey, '1');
            const doid = (vzBridge.decode(reply.data) || {}).doid || '';
            setStatus(doid ? 'Signed in on device ' + doid : 'Agreed (no device identifier yet)', 'good');
        }).catch(showError);
    }
    $('agree').addEventListener('click', function () { sendAgreement(true); });
    $('disagree').addEventListener('click', function () { sendAgreement(false); });
    $('reconsent').addEventListener('click', function () {
        localStorage.removeItem(consentKey);
        $('agreement').hidden = false;
    });

    // Device information, flattened into a two-column table.
    function flatten(prefix, value, rows) {
        if (value !== null && typeof value === 'object') {
            Object.keys(value).sort().forEach(function (key) {
                flatten(prefix ? prefix + '.' + key : key, value[key], rows);
            });
        } else {
            rows.push([prefix, value === null ? '' : String(value)]);
        }
        return rows;
    }
    $('deviceInfo').addEventListener('click', function () {
        callOk('vuvazozare://getDeviceInfo', {}).then(function (reply) {
            let info;
            try {
                info = vzBridge.decode(reply.data) || {};
            } catch (e) {
                throw new Error('The device information could not be decoded.');
            }
            const table = $('deviceTable');
            table.replaceChildren();
            flatten('', info, []).forEach(function (row) {
                const tr = table.insertRow();
                tr.insertCell().textContent = row[0];
                tr.insertCell().textContent = row[1];
            });
            if (!table.rows.length) {
                table.insertRow().insertCell().textContent = 'No device information.';
            }
        }).catch(showError);
    });

    // Game window: sizes travel as strings of digits.
    document.querySelectorAll('[data-orientation]').forEach(function (button) {
        button.addEventListener('click', function () {
            callOk('vuvazozare://setOrientation', {
                orientation: Number(button.dataset.orientation),
                screenWidth: button.dataset.width,
                screenHeight: button.dataset.height
            }).catch(showError);
        });
    });

    // Store.
    function newOrderId() {
        return 'VZ' + Date.now().toString(36).toUpperCase();
    }
    $('orderId').textContent = newOrderId();
    $('buy').addEventListener('click', function () {
        const order = $('orderId').textContent;
        const payUrl = location.origin + '/pay?order=' + encodeURIComponent(order) +
            '&item=' + encodeURIComponent('60 Crystals') + '&amount=6.00';
        const result = $('payResult');
        result.hidden = false;
        result.className = 'result';
        result.textContent = 'Waiting for the payment page…';
        vzBridge.call('vuvazozare://webview/postMessage', {
            action: 'openPay',
            params: JSON.stringify({url: payUrl, currentUrl: bridgeUrl})
        }).then(function (reply) {
            const outcome = vzBridge.decode(reply.data) || {};
            const paid = outcome.result === 'success';
            result.className = 'result ' + (paid ? 'good' : 'bad');
            result.textContent = (paid ? 'Paid. ' : 'Payment failed. ') + JSON.stringify(outcome, null, 2);
            $('orderId').textContent = newOrderId();
        }).catch(function (error) {
            result.className = 'result bad';
            result.textContent = error.message;
        });
    });

    // Allowlist of pages that open inside the launcher.
    $('innerPrefix').textContent = innerPrefix;
    function registerAllowlist() {
        return callOk('vuvazozare://webview/postMessage', {
            action: 'embeddedWebviewAllowlist',
            params: JSON.stringify({urls: [innerPrefix]})
        }).then(function () {
            $('allowlistState').textContent = 'registered';
        }).catch(showError);
    }
    $('allowlist').addEventListener('click', registerAllowlist);

    // Full screen of one element; a long Esc press from the launcher leaves it.
    $('enterFull').addEventListener('click', function () {
        $('stage').requestFullscreen().catch(showError);
    });
    $('leaveFull').addEventListener('click', function () {
        if (document.fullscreenElement) {
            document.exitFullscreen();
        }
    });
    vzBridge.onEvent('onKeyLongPress', function (payload) {
        if (payload && payload.key === 'Escape' && document.fullscreenElement) {
            document.exitFullscreen();
        }
    });

    // Start: with a bridge, register the allowlist and ask for (or resend) consent.
    vzBridge.ready.then(function (bridge) {
        if (!bridge) {
            setStatus('Not inside the launcher: the native bridge is unavailable.', 'bad');
            return;
        }
        setStatus('Connected to the launcher.');
        registerAllowlist();
        if (localStorage.getItem(consentKey) === '1') {
            sendAgreement(true);
        } else {
            $('agreement').hidden = false;
        }
    });
})();
