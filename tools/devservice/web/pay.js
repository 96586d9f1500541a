(function () {
    'use strict';
    const $ = function (id) { return document.getElementById(id); };
    const query = new URLSearchParams(location.search);
    const order = query.get('order') || '';
    const item = query.get('item') || '';
    const amount = query.get('amount') || '';
    $('order').textContent = order || '(none)';
    $('item').textContent = item || '(none)';
    $('amount').textContent = amount ? '¥' + amount : '(none)';

    function finish(success) {
        $('pay').disabled = true;
        $('fail').disabled = true;
        $('state').textContent = 'Sending the result…';
        vzBridge.call('vuvazozare://webview/pay/result', {
            result: success ? 'success' : 'fail',
            code: success ? 0 : -1,
            orderId: order,
            amount: amount,
            message: success ? 'paid' : 'payment declined'
        }).then(function (reply) {
            if (reply.ret !== 0) {
                throw new Error('The launcher did not take the result: ' + (reply.msg || 'failed'));
            }
            $('state').textContent = success ? 'Paid. This page closes now.' : 'Payment failed. This page closes now.';
        }).catch(function (error) {
            $('state').textContent = error.message;
            $('pay').disabled = false;
            $('fail').disabled = false;
        });
    }
    $('pay').addEventListener('click', function () { finish(true); });
    $('fail').addEventListener('click', function () { finish(false); });
})();
