// The gallery and user pages: the program's table of thumbnails becomes a grid of cards (exact
// sizes, local dates, sorting, Delete with Undo), pictures and videos open in a full-screen
// viewer (arrow keys, Escape, swipe), a header bar names the cloud and the user and logs out,
// and an ended session is mended in place by logging in again (window.korvaleSession). Links
// stay as they are, so the page works without this script too.
//
// Beside each original `<folder>/orig/<name>` the program keeps, made on first request, a
// screen-sized preview `<folder>/.sized/screen/<name>.jpg` and a thumbnail of twice the height
// `<folder>/.sized/double/<name>.jpg`, both behind the same session query as the original.
(function () {
  'use strict';
  // Pictures a browser shows itself; others (HEIC, HEIF, AVIF...) are shown from their preview.
  var PICTURE = /\.(jpe?g|png|gif|bmp|webp|tiff?|ico)$/i;
  var VIDEO = /\.(mp4|m4v|mov|mpe?g|avi|mkv|webm|3gp|wmv)$/i;
  // Containers browsers play, with the type that asks canPlayType about them: a QuickTime file
  // from a phone or camera holds H.264/AAC as an MP4 does.
  var PLAYABLE = { mp4: 'video/mp4', m4v: 'video/mp4', mov: 'video/mp4', webm: 'video/webm' };
  var SWIPE_PX = 50;
  // How far below the screen sharp thumbnails start loading: about a screen of a phone, so they
  // are there when scrolled to without fetching a whole page of them at once.
  var SHARP_AHEAD = '800px 0px';
  // A picture that filling its card would cut to less than this share of its width or height
  // (a phone's screenshot, a panorama) is shown whole on a plain ground instead.
  var LEAST_KEPT = 0.5;
  // A thumbnail shown up to this much larger than it is still looks sharp (a landscape photo's in
  // a desktop's card); beyond it the card takes the double-height one.
  var MOST_ENLARGED = 1.2;
  // How long the Undo of a deletion is offered (while the pointer or focus is not on it).
  var UNDO_MS = 10000;
  // How far below the screen a card's exact size is asked for (a HEAD of its original).
  var SIZE_AHEAD = '400px 0px';
  // Answers 204 while a session holds and 401 when it has ended.
  var SESSION_CHECK = '/session.kvl';
  var EXPIRED_TEXT = 'Your session has expired. Log in again to go on.';
  var WRONG_PASSWORD = 'Can not be found, or wrong password';
  var EMPTY_TEXT = 'No pictures yet. Drop pictures and videos here or choose them to upload.';
  var EMPTY_TEXT_PLAIN = 'No pictures yet.';
  var UNITS = ['KB', 'MB', 'GB', 'TB'];
  var ROW_UNITS = { kb: 1024, mb: 1024 * 1024, gb: 1024 * 1024 * 1024 };
  var viewer = null;
  var items = [];
  var shown = -1;
  var opener = null;
  var fallbacks = [];
  var checkedShow = false;
  var session = null;
  var sessionDialog = null;
  var sessionPending = null;
  var toast = null;
  var toastTimer = null;
  var toastLeft = 0;
  var toastStarted = 0;
  var sizeWatcher = null;
  var numberFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 1 });
  var dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });
  var monthFormat = new Intl.DateTimeFormat(undefined, { month: 'long', year: 'numeric' });
  var shortMonthFormat = new Intl.DateTimeFormat(undefined, { month: 'short' });
  // The orders the server shows a folder in, over all its pages ("order" in the gallery's query).
  var ORDERS = ['date', 'name', 'size'];

  // The program writes its pages without a language; screen readers need one to speak them.
  if (!document.documentElement.lang) {
    document.documentElement.lang = 'en';
  }

  function fileName(link) {
    var path = link.pathname.split('/');
    return decodeURIComponent(path[path.length - 1]);
  }

  // The folder of a link to an original, `/<folder>/orig/<name>`: the user folder it is in.
  function folderOf(link) {
    var parts = link.pathname.split('/');
    var at = parts.lastIndexOf('orig');
    return at > 1 ? parts.slice(1, at).map(decodeURIComponent).join('/') : '';
  }

  // -- the session of the page --

  // The page's links and the uploader carry the user name and session id it was made for.
  function readSession() {
    var query = new URLSearchParams(location.search);
    if (query.get('sid') && query.get('uname')) {
      return { uname: query.get('uname'), sid: query.get('sid') };
    }
    var upload = document.querySelector('[data-sid]');
    if (upload && upload.getAttribute('data-sid')) {
      return { uname: upload.getAttribute('data-user') || '', sid: upload.getAttribute('data-sid') };
    }
    return sessionOfLinks(document, '');
  }

  function sessionOfLinks(page, typedName) {
    var links = page.querySelectorAll('a[href*="sid="]');
    for (var i = 0; i < links.length; i++) {
      var query = new URLSearchParams(links[i].getAttribute('href').split('?')[1] || '');
      if (query.get('sid')) {
        return { uname: query.get('uname') || typedName, sid: query.get('sid') };
      }
    }
    var upload = page.querySelector('[data-sid]');
    if (upload && upload.getAttribute('data-sid')) {
      return { uname: upload.getAttribute('data-user') || typedName,
               sid: upload.getAttribute('data-sid') };
    }
    return null;
  }

  // `address` with its "sid" and "uname" query values those of the session now.
  function withSession(address) {
    if (!address || !session || address.indexOf('data:') === 0) {
      return address;
    }
    return address.replace(/([?&]sid=)[^&#]*/, '$1' + encodeURIComponent(session.sid))
        .replace(/([?&]uname=)[^&#]*/, '$1' + encodeURIComponent(session.uname));
  }

  function sameSite(link) {
    return link.origin === location.origin;
  }

  // A new session: every link, form and item of the page carries it from now on.
  function useSession(fresh) {
    session = fresh;
    document.querySelectorAll('a[href*="sid="]').forEach(function (link) {
      if (sameSite(link)) {
        link.setAttribute('href', withSession(link.getAttribute('href')));
      }
    });
    document.querySelectorAll('[data-sid]').forEach(function (element) {
      element.setAttribute('data-sid', session.sid);
      if (element.hasAttribute('data-user')) {
        element.setAttribute('data-user', session.uname);
      }
    });
    document.querySelectorAll('input[type=hidden][name=sid]').forEach(function (field) {
      field.value = session.sid;
    });
    document.querySelectorAll('input[type=hidden][name=uname]').forEach(function (field) {
      field.value = session.uname;
    });
    items.forEach(function (item) {
      item.href = withSession(item.href);
      item.screen = withSession(item.screen);
      item.double = withSession(item.double);
    });
    var user = document.querySelector('.kv-header .kv-user strong');
    if (user) {
      user.textContent = session.uname;
    }
  }

  // Whether the session still holds: false only when the program says it does not.
  function sessionHolds() {
    if (!session) {
      return Promise.resolve(true);
    }
    return fetch(SESSION_CHECK + '?sid=' + encodeURIComponent(session.sid) + '&uname=' +
                 encodeURIComponent(session.uname),
                 { method: 'HEAD', cache: 'no-store', credentials: 'same-origin' })
        .then(function (response) { return response.status !== 401; },
              function () { return true; });
  }

  // Whether `address` is refused for want of a session.
  function refused(address) {
    return fetch(address, { method: 'HEAD', cache: 'no-store', credentials: 'same-origin' })
        .then(function (response) { return response.status === 401; },
              function () { return false; });
  }

  function focusable(within) {
    return Array.prototype.filter.call(
        within.querySelectorAll('button, a[href], input:not([type=hidden]), select, textarea'),
        function (element) { return !element.disabled && element.offsetParent !== null; });
  }

  // Keeps Tab and Shift+Tab among the controls of `within`.
  function trapTab(event, within) {
    var controls = focusable(within);
    if (controls.length === 0) {
      return;
    }
    var first = controls[0];
    var last = controls[controls.length - 1];
    if (event.shiftKey && (document.activeElement === first || !within.contains(document.activeElement))) {
      last.focus();
      event.preventDefault();
    } else if (!event.shiftKey && (document.activeElement === last || !within.contains(document.activeElement))) {
      first.focus();
      event.preventDefault();
    }
  }

  function buildSessionDialog() {
    sessionDialog = document.createElement('dialog');
    sessionDialog.className = 'kv-session';
    sessionDialog.id = 'kv-session';
    sessionDialog.setAttribute('aria-labelledby', 'kv-session-title');
    sessionDialog.innerHTML = '<h2 id="kv-session-title"></h2>' +
        '<p class="kv-session-error" id="kv-session-error" role="alert"></p>' +
        '<form class="kv-session-form">' +
        '<label for="kv-session-user">User name</label>' +
        '<input type="text" id="kv-session-user" name="username" autocomplete="username" required>' +
        '<label for="kv-session-password">Password</label>' +
        '<input type="password" id="kv-session-password" name="password" autocomplete="current-password" required>' +
        '<div class="kv-session-actions"><button type="submit">Log in</button>' +
        '<button type="button" class="kv-plain kv-session-cancel">Cancel</button></div></form>';
    sessionDialog.querySelector('h2').textContent = EXPIRED_TEXT;
    document.body.appendChild(sessionDialog);
    sessionDialog.addEventListener('keydown', function (event) {
      if (event.key === 'Tab') {
        trapTab(event, sessionDialog);
      }
    });
  }

  function sessionFromAnswer(text, typedName) {
    return sessionOfLinks(new DOMParser().parseFromString(text, 'text/html'), typedName);
  }

  // The dialog over the page that logs in again; `done` gets the new session, `givenUp` an
  // error when the user closes it (Escape or Cancel) and the page stays as it was.
  function askToLogIn(done, givenUp) {
    if (!sessionDialog) {
      buildSessionDialog();
    }
    var form = sessionDialog.querySelector('form');
    var user = form.elements.username;
    var password = form.elements.password;
    var error = sessionDialog.querySelector('.kv-session-error');
    var submit = form.querySelector('button[type=submit]');
    var cancel = form.querySelector('.kv-session-cancel');
    var before = document.activeElement;
    error.textContent = '';
    user.value = session ? session.uname : '';
    password.value = '';

    function finish() {
      form.removeEventListener('submit', onSubmit);
      cancel.removeEventListener('click', onCancel);
      sessionDialog.removeEventListener('cancel', onCancel);
      sessionDialog.close();
      if (before && before.focus && document.contains(before)) {
        before.focus();
      }
    }
    function onCancel(event) {
      event.preventDefault();
      finish();
      var reason = new Error('The session dialog was closed without logging in.');
      reason.name = 'AbortError';
      givenUp(reason);
    }
    function tell(text) {
      error.textContent = text;
    }
    function onSubmit(event) {
      event.preventDefault();
      submit.disabled = true;
      tell('');
      var typedName = user.value;
      fetch('/login.kvl', { method: 'POST', cache: 'no-store', credentials: 'same-origin',
                            body: new URLSearchParams({ username: typedName, password: password.value }) })
          .then(function (response) {
            return response.text().then(function (text) { return { status: response.status, text: text }; });
          })
          .then(function (answer) {
            var fresh = answer.status === 200 && answer.text.indexOf(WRONG_PASSWORD) < 0 &&
                sessionFromAnswer(answer.text, typedName);
            if (fresh) {
              finish();
              useSession(fresh);
              document.dispatchEvent(new CustomEvent('korvale:session',
                                                     { detail: { uname: fresh.uname, sid: fresh.sid } }));
              done({ uname: fresh.uname, sid: fresh.sid });
              return;
            }
            if (answer.text.indexOf(WRONG_PASSWORD) >= 0) {
              tell('The user name or the password is wrong. Try again.');
            } else {
              tell('The server could not log you in (status ' + answer.status + '). Try again in a moment.');
            }
            password.value = '';
            password.focus();
          }, function () {
            tell('No answer from the server. Check the connection and try again.');
          })
          .finally(function () { submit.disabled = false; });
    }
    form.addEventListener('submit', onSubmit);
    cancel.addEventListener('click', onCancel);
    sessionDialog.addEventListener('cancel', onCancel);
    sessionDialog.showModal();
    (user.value ? password : user).focus();
  }

  // Asks the user to log in again, in place; several callers share one dialog and its outcome.
  function expired() {
    if (!sessionPending) {
      sessionPending = new Promise(function (resolve, reject) {
        askToLogIn(function (fresh) {
          sessionPending = null;
          resolve(fresh);
        }, function (reason) {
          sessionPending = null;
          reject(reason);
        });
      });
    }
    return sessionPending;
  }

  window.korvaleSession = { expired: expired };

  function sessionDialogOpen() {
    return !!(sessionDialog && sessionDialog.open);
  }

  // -- the header bar --

  function buildHeader() {
    if (!session || document.querySelector('.kv-header')) {
      return;
    }
    var cloud = document.querySelector('meta[name="korvale-cloud"]');
    var header = document.createElement('header');
    header.className = 'kv-header';
    header.innerHTML = '<span class="kv-cloud"></span><span class="kv-user">Logged in as <strong></strong></span>' +
        '<form method="post" action="/logout.kvl" class="kv-logout">' +
        '<input type="hidden" name="uname"><input type="hidden" name="sid">' +
        '<button type="submit">Log out</button></form>';
    header.querySelector('.kv-cloud').textContent = cloud ? cloud.content : document.title;
    header.querySelector('.kv-user strong').textContent = session.uname;
    header.querySelector('input[name=uname]').value = session.uname;
    header.querySelector('input[name=sid]').value = session.sid;
    // The server answers a log-out by sending the browser to the login page, which says so
    // when it finds this note.
    header.querySelector('form').addEventListener('submit', function () {
      try {
        sessionStorage.setItem('korvale-logged-out', '1');
      } catch (e) {
        // no storage: the login page comes without the message
      }
    });
    document.body.insertBefore(header, document.body.firstChild);
  }

  // -- sizes and dates --

  // "538 bytes", "14 KB", "3.2 MB": a decimal below ten units, whole numbers above.
  function sizeText(bytes) {
    if (bytes < 1024) {
      return bytes === 1 ? '1 byte' : numberFormat.format(bytes) + ' bytes';
    }
    var value = bytes / 1024;
    var unit = 0;
    while (value >= 1024 && unit < UNITS.length - 1) {
      value /= 1024;
      unit++;
    }
    return numberFormat.format(value < 10 ? Math.round(value * 10) / 10 : Math.round(value)) +
        ' ' + UNITS[unit];
  }

  // The row's "Size: 3mb" rounds down: what it says until the exact size is known.
  function roughSize(rowText) {
    var match = /Size: (\d+)(kb|mb|gb)/.exec(rowText);
    if (!match) {
      return null;
    }
    var count = Number(match[1]);
    var bytes = count * ROW_UNITS[match[2]];
    return { bytes: bytes,
             text: count === 0 ? 'under 1 KB' : 'about ' + sizeText(bytes) };
  }

  // The row's "Created on: 2026-12-14 02:00:00.123", the program's local time.
  function rowTime(rowText) {
    var match = /Created on: (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)/.exec(rowText);
    if (!match) {
      return null;
    }
    return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]), Number(match[4]),
                    Number(match[5]), Number(match[6]));
  }

  // When the picture was taken, as the program gives it beside the thumbnail
  // ("2024-01-31T12:34:56+05:00"): the clock that took it, shown as it read.
  function takenTime(text) {
    var match = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)/.exec(text || '');
    if (!match) {
      return null;
    }
    return { date: new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]),
                            Number(match[4]), Number(match[5]), Number(match[6])),
             month: match[1] + '-' + match[2] };
  }

  function isoLocal(date) {
    var two = function (n) { return (n < 10 ? '0' : '') + n; };
    return date.getFullYear() + '-' + two(date.getMonth() + 1) + '-' + two(date.getDate()) + 'T' +
        two(date.getHours()) + ':' + two(date.getMinutes()) + ':' + two(date.getSeconds());
  }

  // The exact size of a card's original, asked for once (a HEAD, no body).
  function exactSize(card) {
    var item = card.kvItem;
    if (!item.sizing) {
      item.sizing = fetch(item.href, { method: 'HEAD', cache: 'no-store', credentials: 'same-origin' })
          .then(function (response) {
            var length = response.headers.get('Content-Length');
            if (response.ok && length !== null && /^\d+$/.test(length)) {
              item.bytes = Number(length);
              card.querySelector('.kv-size').textContent = sizeText(item.bytes);
            }
          }, function () {})
          .then(function () { return item.bytes; });
    }
    return item.sizing;
  }

  function sizeWhenNear(card) {
    if (!('IntersectionObserver' in window)) {
      exactSize(card);
      return;
    }
    if (!sizeWatcher) {
      sizeWatcher = new IntersectionObserver(function (entries) {
        entries.forEach(function (entry) {
          if (entry.isIntersecting) {
            sizeWatcher.unobserve(entry.target);
            exactSize(entry.target);
          }
        });
      }, { rootMargin: SIZE_AHEAD });
    }
    sizeWatcher.observe(card);
  }

  // The address of a sized copy ("screen" or "double") of the original `link` points to; empty
  // when the link is not one to an original.
  function sizedLink(link, size) {
    var at = link.pathname.lastIndexOf('/orig/');
    if (at < 0) {
      return '';
    }
    return link.pathname.slice(0, at) + '/.sized/' + size + '/' +
        link.pathname.slice(at + '/orig/'.length) + '.jpg' + link.search;
  }

  function playsHere(name) {
    var ending = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
    var type = PLAYABLE[ending];
    if (!type) {
      return false;
    }
    return document.createElement('video').canPlayType(type) !== '';
  }

  function kindOf(name) {
    if (VIDEO.test(name)) {
      return playsHere(name) ? 'video' : 'still';
    }
    return PICTURE.test(name) ? 'picture' : 'still';
  }

  // -- the pictures of the cards --
  //
  // Every card's picture box has one shape, so the grid stays even. The picture fills its box
  // and loses its edges, unless that would leave too little of it: then it is shown whole. The
  // thumbnail inlined in the page is 128 pixels high; where the box shows it clearly larger on
  // the screen's pixels (a portrait filling a wide card, any card on a dense screen), the card
  // takes the double-height thumbnail once it comes near the screen. A `picture` here is one
  // card's: its box (`thumb`), its img, the double-height thumbnail's address and the inline
  // thumbnail's size.

  // The share of a `width` × `height` picture that filling a box of `boxRatio` (width by height)
  // keeps, across the side it cuts.
  function keptShare(width, height, boxRatio) {
    var ratio = width / height;
    return Math.min(ratio / boxRatio, boxRatio / ratio);
  }

  // The box of a card's picture in CSS pixels; nothing while it is not laid out.
  function thumbBox(picture) {
    var box = picture.thumb.getBoundingClientRect();
    return box.width > 0 && box.height > 0 ? box : null;
  }

  // Shows the picture whole when filling the box would cut it to a strip.
  function shapePicture(picture) {
    var box = thumbBox(picture);
    if (!picture.width || !box) {
      return;
    }
    picture.whole = keptShare(picture.width, picture.height, box.width / box.height) < LEAST_KEPT;
    picture.thumb.classList.toggle('kv-whole', picture.whole);
  }

  // Whether the card shows its inline thumbnail clearly larger than it is, in the screen's pixels.
  function wantsDouble(picture) {
    var box = thumbBox(picture);
    if (!picture.width || !box) {
      return false;
    }
    var across = box.width / picture.width;
    var down = box.height / picture.height;
    var scale = picture.whole ? Math.min(across, down) : Math.max(across, down);
    return scale * (window.devicePixelRatio || 1) > MOST_ENLARGED;
  }

  // Loads the double-height thumbnail of a card; the inline picture stays until it has
  // arrived, and for good when there is none.
  function sharpen(picture) {
    picture.sharp = true;
    var sharp = new Image();
    sharp.onload = function () {
      picture.img.src = picture.address;
    };
    sharp.src = picture.address;
  }

  var sharpWatcher = null;
  var softPictures = [];

  // Cards near the screen that show their thumbnail larger than it is get the sharper one;
  // the others are asked again when the window's size or the screen's density changes.
  function sharpenIfNeeded(picture) {
    if (picture.sharp || !picture.near) {
      return;
    }
    if (wantsDouble(picture)) {
      sharpen(picture);
      if (sharpWatcher) {
        sharpWatcher.unobserve(picture.img);
      }
    }
  }

  function watchSharpness(picture) {
    if (!('IntersectionObserver' in window)) {
      picture.near = true;
      sharpenIfNeeded(picture);
      return;
    }
    if (!sharpWatcher) {
      sharpWatcher = new IntersectionObserver(function (entries) {
        entries.forEach(function (entry) {
          var near = entry.target.kvPicture;
          near.near = entry.isIntersecting;
          if (near.near) {
            shapePicture(near);
          }
          sharpenIfNeeded(near);
        });
      }, { rootMargin: SHARP_AHEAD });
      var again = null;
      var askAgain = function () {
        if (again === null) {
          again = requestAnimationFrame(function () {
            again = null;
            softPictures = softPictures.filter(function (soft) {
              if (!soft.img.isConnected) {
                return false;
              }
              shapePicture(soft);
              sharpenIfNeeded(soft);
              return !soft.sharp;
            });
          });
        }
      };
      window.addEventListener('resize', askAgain);
      // A window moved to a denser screen changes the density without changing its size.
      var watchDensity = function () {
        var density = matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
        density.addEventListener('change', function () {
          askAgain();
          watchDensity();
        }, { once: true });
      };
      watchDensity();
    }
    picture.img.kvPicture = picture;
    sharpWatcher.observe(picture.img);
  }

  // Sets up the picture of a card: its shape once the inline thumbnail's size is known, then
  // its sharpness as it comes near the screen. `address` is the double-height thumbnail's.
  function showCardPicture(thumb, img, address) {
    var picture = { thumb: thumb, img: img, address: address, width: 0, height: 0, whole: false,
                    near: false, sharp: false };
    var measured = function () {
      if (picture.width || !img.naturalWidth) {
        return;
      }
      picture.width = img.naturalWidth;
      picture.height = img.naturalHeight;
      // The card is laid out by the next frame: the grid is put in place after its cards.
      requestAnimationFrame(function () { shapePicture(picture); });
      if (address) {
        softPictures.push(picture);
        watchSharpness(picture);
      }
    };
    if (img.complete) {
      measured();
    }
    if (!picture.width) {
      img.addEventListener('load', measured, { once: true });
    }
  }

  // The caption of a card: its name, size and date, Download and Delete. The row's own
  // text (`details`, the h6) is what it is read from.
  function caption(card, item, details) {
    var box = document.createElement('div');
    box.className = 'kv-caption';
    var title = document.createElement('span');
    title.className = 'kv-title';
    title.textContent = item.name;
    title.title = item.name;
    box.appendChild(title);
    var rowText = details ? details.textContent : '';
    var rough = roughSize(rowText);
    var taken = takenTime(item.taken);
    var time = taken ? taken.date : rowTime(rowText);
    item.month = taken ? taken.month : '';
    item.when = time ? dateFormat.format(time) : '';
    item.bytes = rough ? rough.bytes : 0;
    item.time = time ? time.getTime() : 0;
    var facts = document.createElement('span');
    facts.className = 'kv-facts';
    var size = document.createElement('span');
    size.className = 'kv-size';
    size.textContent = rough ? rough.text : '';
    facts.appendChild(size);
    if (time) {
      var dot = document.createElement('span');
      dot.className = 'kv-dot';
      dot.textContent = ' \u00b7 ';
      facts.appendChild(dot);
      var when = document.createElement('time');
      when.dateTime = isoLocal(time);
      when.textContent = dateFormat.format(time);
      facts.appendChild(when);
    }
    box.appendChild(facts);
    var actions = document.createElement('span');
    actions.className = 'kv-actions';
    var download = details && details.querySelector('a[download]');
    if (download) {
      download.classList.add('kv-download-link');
      actions.appendChild(download);
    } else if (/original file missing!/.test(rowText)) {
      var missing = document.createElement('span');
      missing.className = 'kv-missing';
      missing.textContent = 'Original file missing';
      actions.appendChild(missing);
    }
    if (session && item.folder) {
      var remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'kv-delete';
      remove.textContent = 'Delete';
      remove.setAttribute('aria-label', 'Delete ' + item.name);
      actions.appendChild(remove);
    }
    box.appendChild(actions);
    card.appendChild(box);
  }

  // Each table whose rows hold a thumbnail becomes a list of cards.
  function makeGrid() {
    var tables = document.querySelectorAll('table');
    for (var t = 0; t < tables.length; t++) {
      var table = tables[t];
      if (!table.querySelector('td > a > img[src^="data:image"]')) {
        continue;
      }
      var grid = document.createElement('ul');
      grid.className = 'kv-grid';
      grid.setAttribute('aria-label', 'Pictures and videos');
      var cells = table.querySelectorAll('td');
      for (var c = 0; c < cells.length; c++) {
        var cell = cells[c];
        var link = cell.querySelector('a');
        var img = link && link.querySelector('img');
        var card = document.createElement('li');
        if (img) {
          var name = fileName(link);
          var thumb = document.createElement('a');
          thumb.href = link.href;
          thumb.className = 'kv-thumb' + (VIDEO.test(name) ? ' kv-video' : '');
          img.removeAttribute('height');
          img.alt = name;
          img.loading = 'lazy';
          thumb.appendChild(img);
          card.appendChild(thumb);
          var double = sizedLink(link, 'double');
          showCardPicture(thumb, img, double);
          var item = { href: link.href, name: name, kind: kindOf(name), still: img.src,
                       screen: sizedLink(link, 'screen'), double: double, folder: folderOf(link),
                       order: c, taken: img.getAttribute('data-taken') };
          card.kvItem = item;
          caption(card, item, cell.querySelector('h6'));
          sizeWhenNear(card);
        } else {
          while (cell.firstChild) {
            card.appendChild(cell.firstChild);
          }
        }
        grid.appendChild(card);
      }
      table.replaceWith(grid);
      addSortControl(grid);
      groupByMonth(grid);
    }
    addPageJumps();
    addScrubber();
    renumber();
    var empty = document.getElementById('kv-empty-gallery');
    if (document.querySelector('.kv-grid li')) {
      if (empty) {
        empty.remove();
      }
    } else if (!empty) {
      showEmpty();
    }
  }

  // The viewer goes through the cards in the order they are shown.
  function renumber() {
    items = [];
    document.querySelectorAll('.kv-grid > li').forEach(function (card) {
      var thumb = card.querySelector('.kv-thumb');
      if (card.kvItem && thumb) {
        thumb.setAttribute('data-kv-item', String(items.length));
        items.push(card.kvItem);
      }
    });
  }

  // -- order, months and pages --

  // The order the page was asked in: the gallery's own (newest taken first) unless "order" says.
  function currentOrder() {
    var order = new URLSearchParams(location.search).get('order');
    return ORDERS.indexOf(order) > 0 ? order : 'date';
  }

  // The address of the gallery shown, with `changes` made to its query ("" removes a member):
  // the folder its cards' originals are in (a page answering the login has another address).
  function galleryAddress(changes, hash) {
    var query = new URLSearchParams(/[?&]getfiles=1/.test(location.search) ? location.search : '');
    var card = document.querySelector('.kv-grid > li .kv-thumb');
    var folder = card && card.closest('li').kvItem ? card.closest('li').kvItem.folder : '';
    var path = folder ? '/' + folder.split('/').map(encodeURIComponent).join('/') : location.pathname;
    query.set('getfiles', '1');
    if (session) {
      query.set('sid', session.sid);
      query.set('uname', session.uname);
    }
    Object.keys(changes).forEach(function (key) {
      if (changes[key] === '') {
        query.delete(key);
      } else {
        query.set(key, changes[key]);
      }
    });
    return path + '?' + query.toString() + (hash || '');
  }

  // The server sorts the whole folder, not only this page: another order is another page 1.
  function addSortControl(grid) {
    var select = document.getElementById('kv-sort');
    if (select) {
      return;
    }
    var tools = document.createElement('div');
    tools.className = 'kv-tools';
    tools.innerHTML = '<label for="kv-sort">Sort by</label> <select id="kv-sort">' +
        '<option value="date">Date taken, newest first</option><option value="name">Name</option>' +
        '<option value="size">Size, largest first</option></select>';
    grid.parentNode.insertBefore(tools, grid);
    select = tools.querySelector('select');
    select.value = currentOrder();
    document.documentElement.setAttribute('data-kv-sorted', select.value);
    select.addEventListener('change', function (event) {
      var order = event.target.value;
      location.assign(galleryAddress({ order: order === 'date' ? '' : order, page: '', date: '' }));
    });
  }

  function monthId(month) {
    return 'kv-month-' + month;
  }

  function monthName(month) {
    var parts = month.split('-');
    return monthFormat.format(new Date(Number(parts[0]), Number(parts[1]) - 1, 1));
  }

  // In the order taken, the cards of each month go under a heading that stays at the top while
  // its cards scroll by ("December 2026").
  function groupByMonth(grid) {
    if (currentOrder() !== 'date' || !grid.querySelector('li')) {
      return;
    }
    var months = document.createElement('div');
    months.className = 'kv-months';
    var list = null;
    var shownMonth = null;
    Array.prototype.slice.call(grid.children).forEach(function (card) {
      var month = card.kvItem && card.kvItem.month;
      if (list === null || (month && month !== shownMonth)) {
        var section = document.createElement('section');
        section.className = 'kv-month';
        var heading = document.createElement('h3');
        heading.className = 'kv-month-head';
        if (month) {
          section.id = monthId(month);
          heading.textContent = monthName(month);
        }
        list = document.createElement('ul');
        list.className = 'kv-grid';
        list.setAttribute('aria-label', month ? heading.textContent : 'Pictures and videos');
        section.appendChild(heading);
        section.appendChild(list);
        months.appendChild(section);
        shownMonth = month;
      }
      list.appendChild(card);
    });
    grid.replaceWith(months);
    var wanted = /^#kv-month-\d{4}-\d\d$/.test(location.hash) &&
        document.getElementById(location.hash.slice(1));
    if (wanted) {
      wanted.scrollIntoView();
    }
  }

  // Beside the pager's links, a page number to type.
  function addPageJumps() {
    document.querySelectorAll('.kv-pages').forEach(function (pager) {
      if (pager.querySelector('.kv-goto')) {
        return;
      }
      var counted = /page (\d+) of (\d+)/.exec(pager.textContent);
      var link = pager.querySelector('a[href*="page="]');
      if (!counted || !link) {
        return;
      }
      var form = document.createElement('form');
      form.className = 'kv-goto';
      var field = document.createElement('input');
      field.type = 'number';
      field.min = '1';
      field.max = counted[2];
      field.value = counted[1];
      field.inputMode = 'numeric';
      field.setAttribute('aria-label', 'Page number, 1 to ' + counted[2]);
      var button = document.createElement('button');
      button.type = 'submit';
      button.textContent = 'Go';
      form.appendChild(field);
      form.appendChild(button);
      form.addEventListener('submit', function (event) {
        event.preventDefault();
        var page = Math.min(Math.max(1, Math.round(Number(field.value)) || 1), Number(counted[2]));
        location.assign(link.getAttribute('href').replace(/([?&]page=)\d+/, '$1' + page));
      });
      pager.appendChild(form);
    });
  }

  // The years and months the folder's pictures were taken in: on a wide screen a column beside
  // the grid, on a phone one compact list to pick from. Each goes to the page holding its month.
  function addScrubber() {
    if (!session || !document.querySelector('.kv-grid > li .kv-thumb') ||
        document.querySelector('.kv-scrubber')) {
      return;
    }
    fetch(galleryAddress({ months: '1', page: '', date: '', order: '' }),
          { cache: 'no-store', credentials: 'same-origin' })
        .then(function (response) { return response.ok ? response.json() : []; })
        .then(function (months) {
          if (!Array.isArray(months) || months.length < 2 || document.querySelector('.kv-scrubber')) {
            return;
          }
          buildScrubber(months);
        }, function () {});
  }

  function jumpTo(month) {
    if (currentOrder() === 'date' && document.getElementById(monthId(month))) {
      document.getElementById(monthId(month)).scrollIntoView();
      history.replaceState(null, '', '#' + monthId(month));
      return;
    }
    location.assign(galleryAddress({ date: month, page: '', order: '' }, '#' + monthId(month)));
  }

  function buildScrubber(months) {
    var nav = document.createElement('nav');
    nav.className = 'kv-scrubber';
    nav.setAttribute('aria-label', 'Months');
    var select = document.createElement('select');
    select.className = 'kv-jump';
    select.setAttribute('aria-label', 'Go to a month');
    var prompt = document.createElement('option');
    prompt.value = '';
    prompt.textContent = 'Go to a month';
    select.appendChild(prompt);
    var years = document.createElement('ol');
    years.className = 'kv-years';
    var year = null;
    var monthList = null;
    months.forEach(function (entry) {
      var month = String(entry.month);
      if (!/^\d{4}-\d\d$/.test(month)) {
        return;
      }
      var option = document.createElement('option');
      option.value = month;
      option.textContent = monthName(month) + ' (' + entry.count + ')';
      select.appendChild(option);
      if (month.slice(0, 4) !== year) {
        year = month.slice(0, 4);
        var yearItem = document.createElement('li');
        var yearLink = document.createElement('a');
        yearLink.className = 'kv-year';
        yearLink.href = galleryAddress({ date: month, page: '', order: '' }, '#' + monthId(month));
        yearLink.textContent = year;
        yearLink.setAttribute('data-month', month);
        yearItem.appendChild(yearLink);
        monthList = document.createElement('ol');
        yearItem.appendChild(monthList);
        years.appendChild(yearItem);
      }
      var item = document.createElement('li');
      var link = document.createElement('a');
      link.href = galleryAddress({ date: month, page: '', order: '' }, '#' + monthId(month));
      var parts = month.split('-');
      link.textContent = shortMonthFormat.format(new Date(Number(parts[0]), Number(parts[1]) - 1, 1));
      link.title = monthName(month) + ', ' + entry.count;
      link.setAttribute('data-month', month);
      item.appendChild(link);
      monthList.appendChild(item);
    });
    nav.appendChild(select);
    nav.appendChild(years);
    nav.addEventListener('click', function (event) {
      var link = event.target.closest && event.target.closest('a[data-month]');
      if (link) {
        event.preventDefault();
        event.stopPropagation();
        jumpTo(link.getAttribute('data-month'));
      }
    });
    select.addEventListener('change', function () {
      if (select.value) {
        jumpTo(select.value);
      }
    });
    // Beside the sort control: on a phone the two share one line, on a desktop the scrubber
    // stands in its own column.
    var tools = document.querySelector('.kv-tools');
    (tools || document.body).appendChild(nav);
    document.body.classList.add('kv-with-scrubber');
  }

  // -- an empty gallery --

  function showEmpty() {
    var heading = Array.prototype.find.call(document.querySelectorAll('p'), function (p) {
      return p.textContent.trim() === 'List of Images:';
    });
    if (!heading) {
      return;
    }
    var input = document.getElementById('kv-files');
    var empty = document.createElement(input ? 'label' : 'p');
    empty.className = 'kv-empty';
    empty.id = 'kv-empty-gallery';
    if (input) {
      empty.htmlFor = 'kv-files';
      empty.textContent = EMPTY_TEXT;
      empty.addEventListener('dragover', function (event) {
        event.preventDefault();
        empty.classList.add('kv-over');
      });
      empty.addEventListener('dragleave', function () { empty.classList.remove('kv-over'); });
      empty.addEventListener('drop', function (event) {
        event.preventDefault();
        empty.classList.remove('kv-over');
        var files = event.dataTransfer && event.dataTransfer.files;
        if (!files || files.length === 0) {
          return;
        }
        var transfer = new DataTransfer();
        Array.prototype.forEach.call(files, function (file) { transfer.items.add(file); });
        input.files = transfer.files;
        input.dispatchEvent(new Event('change', { bubbles: true }));
      });
    } else {
      empty.textContent = EMPTY_TEXT_PLAIN;
    }
    heading.parentNode.insertBefore(empty, heading.nextSibling);
  }

  // -- the uploader on a phone --

  // A narrow screen folds the uploader behind one button in the header bar, so the first screen
  // shows pictures. A folder without pictures keeps it open: there is nothing else to show.
  var UPLOAD_OPEN_TEXT = 'Upload';
  var UPLOAD_CLOSE_TEXT = 'Close';

  function foldUploader() {
    var uploader = document.getElementById('kv-upload');
    if (!uploader || document.getElementById('kv-upload-open') ||
        !document.querySelector('.kv-grid li')) {
      return;
    }
    var button = document.createElement('button');
    button.type = 'button';
    button.id = 'kv-upload-open';
    button.className = 'kv-upload-open';
    button.setAttribute('aria-controls', uploader.id);
    var fold = function (folded) {
      uploader.classList.toggle('kv-folded', folded);
      button.setAttribute('aria-expanded', String(!folded));
      button.textContent = folded ? UPLOAD_OPEN_TEXT : UPLOAD_CLOSE_TEXT;
    };
    button.addEventListener('click', function () {
      var opening = uploader.classList.contains('kv-folded');
      fold(!opening);
      if (opening) {
        uploader.scrollIntoView({ block: 'nearest' });
      }
    });
    var logout = document.querySelector('.kv-header .kv-logout');
    if (logout) {
      logout.parentNode.insertBefore(button, logout);
    } else {
      uploader.parentNode.insertBefore(button, uploader);
    }
    fold(true);
  }

  // The line over the pictures that the program writes; a phone's first screen leaves it to
  // screen readers.
  function markImagesHeading() {
    Array.prototype.forEach.call(document.querySelectorAll('body > p'), function (p) {
      if (p.textContent.trim() === 'List of Images:') {
        p.classList.add('kv-images-heading');
      }
    });
  }

  // -- the administrator's folder list --

  function describeFolders() {
    var links = Array.prototype.filter.call(document.querySelectorAll('table a[href*="getfiles=1"]'),
                                            function (link) { return sameSite(link); });
    if (!session || links.length === 0) {
      return;
    }
    fetch('/folders.kvl?uname=' + encodeURIComponent(session.uname) + '&sid=' +
          encodeURIComponent(session.sid), { cache: 'no-store', credentials: 'same-origin' })
        .then(function (response) { return response.ok ? response.json() : []; })
        .then(function (folders) {
          var byName = {};
          (Array.isArray(folders) ? folders : []).forEach(function (folder) {
            byName[folder.folder] = folder;
          });
          links.forEach(function (link) {
            var folder = byName[decodeURIComponent(link.pathname.slice(1))];
            if (!folder || link.parentNode.querySelector('.kv-folder-facts')) {
              return;
            }
            link.closest('table').classList.add('kv-folders');
            var facts = document.createElement('span');
            facts.className = 'kv-folder-facts';
            var count = folder.pictures === 1 ? '1 picture' : numberFormat.format(folder.pictures) + ' pictures';
            facts.textContent = folder.lastUpload
                ? count + ' \u00b7 last upload ' + dateFormat.format(new Date(folder.lastUpload))
                : 'No pictures yet';
            link.parentNode.insertBefore(facts, link.nextSibling);
          });
        }, function () {});
  }

  // -- delete and undo --

  function buildToast() {
    toast = document.createElement('div');
    toast.className = 'kv-toast';
    toast.id = 'kv-toast';
    toast.setAttribute('role', 'status');
    document.body.appendChild(toast);
    // Time to act: the Undo waits while the pointer or the focus is on it.
    var pause = function () {
      if (toastTimer) {
        clearTimeout(toastTimer);
        toastTimer = null;
        toastLeft -= Date.now() - toastStarted;
      }
    };
    var resume = function () {
      if (!toastTimer && toast.classList.contains('kv-shown') && !toast.matches(':hover') &&
          !toast.contains(document.activeElement)) {
        countDown(Math.max(toastLeft, 1000));
      }
    };
    toast.addEventListener('mouseenter', pause);
    toast.addEventListener('focusin', pause);
    toast.addEventListener('mouseleave', resume);
    toast.addEventListener('focusout', function () { setTimeout(resume, 0); });
  }

  function countDown(ms) {
    toastLeft = ms;
    toastStarted = Date.now();
    toastTimer = setTimeout(hideToast, ms);
  }

  function hideToast() {
    clearTimeout(toastTimer);
    toastTimer = null;
    toast.classList.remove('kv-shown');
    toast.textContent = '';
  }

  // Says `text` in the toast, with a button when `action` is given.
  function say(text, failed, action) {
    clearTimeout(toastTimer);
    toastTimer = null;
    toast.textContent = '';
    toast.classList.toggle('kv-error', !!failed);
    var words = document.createElement('span');
    words.textContent = text;
    toast.appendChild(words);
    var button = null;
    if (action) {
      button = document.createElement('button');
      button.type = 'button';
      button.textContent = action.label;
      button.addEventListener('click', action.run);
      toast.appendChild(button);
    }
    toast.classList.add('kv-shown');
    countDown(UNDO_MS);
    return button;
  }

  // Posts `fields` with the session to `path`; an ended session is mended once and the request
  // sent again.
  function postWithSession(path, fields, again) {
    var body = { username: session.uname, sid: session.sid };
    Object.keys(fields).forEach(function (key) { body[key] = fields[key]; });
    return fetch(path, { method: 'POST', cache: 'no-store', credentials: 'same-origin',
                         headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
        .then(function (response) {
          if (response.status === 401 && !again) {
            return expired().then(function () { return postWithSession(path, fields, true); });
          }
          return { status: response.status };
        });
  }

  var DELETE_FAILURES = {
    401: ' was not deleted: the session has ended.',
    403: ' was not deleted: you may not delete it.',
    404: ' was not deleted: it is not there any more.'
  };
  var RESTORE_FAILURES = {
    401: ' was not put back: the session has ended.',
    403: ' was not put back: you may not restore it.',
    404: ' was not put back: it is no longer in the trash.',
    409: ' was not put back: a file of that name is there again.'
  };

  function failure(name, table, status, verb) {
    return name + (table[status] || ' was not ' + verb + ': the server answered ' + status + '.');
  }

  function remove(card) {
    var item = card.kvItem;
    var grid = card.parentNode;
    var button = card.querySelector('.kv-delete');
    button.disabled = true;
    postWithSession('/delete.kvl', { userpath: item.folder, filename: item.name }).then(function (answer) {
      button.disabled = false;
      if (answer.status !== 200) {
        say(failure(item.name, DELETE_FAILURES, answer.status, 'deleted'), true);
        return;
      }
      var place = { grid: grid, next: card.nextSibling,
                    index: Array.prototype.indexOf.call(grid.children, card) };
      card.remove();
      renumber();
      var undo = say('Deleted ' + item.name + '.', false, { label: 'Undo', run: function () {
        restore(card, place);
      } });
      undo.setAttribute('aria-label', 'Undo deleting ' + item.name);
      undo.focus();
    }, function (reason) {
      button.disabled = false;
      say(reason && reason.name === 'AbortError'
              ? item.name + ' was not deleted: you did not log in again.'
              : item.name + ' was not deleted: no answer from the server.', true);
    });
  }

  function restore(card, place) {
    var item = card.kvItem;
    hideToast();
    postWithSession('/restore.kvl', { userpath: item.folder, filename: item.name }).then(function (answer) {
      if (answer.status !== 200) {
        say(failure(item.name, RESTORE_FAILURES, answer.status, 'put back'), true);
        return;
      }
      if (place.next && place.next.parentNode === place.grid) {
        place.grid.insertBefore(card, place.next);
      } else {
        place.grid.insertBefore(card, place.grid.children[place.index] || null);
      }
      renumber();
      say('Put back ' + item.name + '.', false);
      card.querySelector('.kv-delete').focus();
    }, function (reason) {
      say(reason && reason.name === 'AbortError'
              ? item.name + ' was not put back: you did not log in again.'
              : item.name + ' was not put back: no answer from the server.', true);
    });
  }

  function buildViewer() {
    viewer = document.createElement('div');
    viewer.className = 'kv-viewer';
    viewer.id = 'kv-viewer';
    viewer.hidden = true;
    viewer.setAttribute('role', 'dialog');
    viewer.setAttribute('aria-modal', 'true');
    viewer.setAttribute('aria-label', 'Picture viewer');
    viewer.innerHTML = '<div class="kv-bar"><button type="button" class="kv-prev" aria-label="Previous">\u2190</button>' +
        '<button type="button" class="kv-close" aria-label="Close the viewer">\u2715</button>' +
        '<button type="button" class="kv-next" aria-label="Next">\u2192</button></div>' +
        '<figure><img alt=""><video controls playsinline preload="metadata" hidden></video>' +
        '<figcaption><span class="kv-name"></span> <time class="kv-when"></time> \u2013 ' +
        '<a class="kv-download" download>Download</a></figcaption></figure>';
    document.body.appendChild(viewer);
    var img = viewer.querySelector('img');
    // A sized copy that cannot be had gives way to the next address the item has; when the
    // session has ended, logging in again shows the item as it should be.
    img.addEventListener('error', function () {
      var failed = img.getAttribute('src');
      mendSession(failed, function () {
        if (fallbacks.length > 0) {
          img.src = fallbacks.shift();
        }
      });
    });
    // A video the browser turns down after all (a codec it lacks) shows its still instead.
    var video = viewer.querySelector('video');
    video.addEventListener('error', function () {
      // `error` is cleared when another source is set, so this is about the one shown.
      if (!viewer.hidden && video.getAttribute('src') && video.error) {
        mendSession(video.getAttribute('src'), function () { showStill(items[shown]); });
      }
    });
    viewer.querySelector('.kv-prev').addEventListener('click', function () { step(-1); });
    viewer.querySelector('.kv-next').addEventListener('click', function () { step(1); });
    viewer.querySelector('.kv-close').addEventListener('click', close);
    viewer.addEventListener('click', function (event) {
      if (event.target === viewer || event.target.tagName === 'FIGURE') {
        close();
      }
    });
    var touchX = null;
    viewer.addEventListener('touchstart', function (event) {
      touchX = event.touches.length === 1 ? event.touches[0].clientX : null;
    }, { passive: true });
    viewer.addEventListener('touchend', function (event) {
      if (touchX === null || event.changedTouches.length !== 1) {
        return;
      }
      var moved = event.changedTouches[0].clientX - touchX;
      touchX = null;
      if (Math.abs(moved) >= SWIPE_PX) {
        step(moved < 0 ? 1 : -1);
      }
    });
  }

  // When `address` failed because the session ended (asked once per item shown), logs in again
  // and shows the item afresh; otherwise, or when the user gives up, `otherwise`.
  function mendSession(address, otherwise) {
    if (checkedShow || !session || !address || address.indexOf('data:') === 0) {
      otherwise();
      return;
    }
    checkedShow = true;
    var item = items[shown];
    refused(address).then(function (ended) {
      if (!ended) {
        otherwise();
        return;
      }
      expired().then(function () {
        if (!viewer.hidden && items[shown] === item) {
          show(shown);
        }
      }, otherwise);
    });
  }

  function stopVideo() {
    var video = viewer.querySelector('video');
    video.pause();
    video.removeAttribute('src');
    video.load();  // lets go of the connection that fetches it
    video.hidden = true;
  }

  function showPicture(sources) {
    var img = viewer.querySelector('img');
    fallbacks = sources.filter(function (source) { return source; });
    img.src = fallbacks.shift();
    img.hidden = false;
  }

  // A picture the browser may not show (or a video it cannot play): the preview, else the
  // double-height thumbnail, else the one inlined in the page; Download gives the original.
  function showStill(item) {
    stopVideo();
    showPicture([item.screen, item.double, item.still]);
    viewer.querySelector('.kv-download').classList.add('kv-button');
  }

  function show(index) {
    shown = (index + items.length) % items.length;
    var item = items[shown];
    var img = viewer.querySelector('img');
    var video = viewer.querySelector('video');
    var download = viewer.querySelector('.kv-download');
    checkedShow = false;
    stopVideo();
    download.classList.remove('kv-button');
    img.alt = item.name;
    if (item.kind === 'video') {
      fallbacks = [];
      img.removeAttribute('src');
      img.hidden = true;
      video.setAttribute('aria-label', item.name);
      video.src = item.href;
      video.hidden = false;
    } else if (item.kind === 'picture') {
      showPicture([item.screen, item.href, item.still]);
    } else {
      showStill(item);
    }
    viewer.querySelector('.kv-name').textContent = item.name + ' (' + (shown + 1) + ' of ' +
        items.length + ')';
    viewer.querySelector('.kv-when').textContent = item.when ? '\u00b7 ' + item.when : '';
    download.href = item.href;
    download.setAttribute('download', item.name);
  }

  function open(index) {
    if (!viewer) {
      buildViewer();
    }
    opener = document.activeElement;
    show(index);
    viewer.hidden = false;
    document.body.classList.add('kv-viewing');
    viewer.querySelector('.kv-close').focus();
  }

  function close() {
    if (!viewer || viewer.hidden) {
      return;
    }
    viewer.hidden = true;
    stopVideo();
    fallbacks = [];
    viewer.querySelector('img').removeAttribute('src');
    document.body.classList.remove('kv-viewing');
    if (opener && opener.focus) {
      opener.focus();
    }
  }

  function step(by) {
    if (items.length > 0) {
      show(shown + by);
    }
  }

  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.ctrlKey || event.metaKey ||
        event.shiftKey || event.altKey) {
      return;
    }
    var target = event.target.closest ? event.target : null;
    var thumb = target && target.closest('[data-kv-item]');
    if (thumb) {
      event.preventDefault();
      open(Number(thumb.getAttribute('data-kv-item')));
      return;
    }
    var remover = target && target.closest('.kv-delete');
    if (remover && remover.closest('.kv-grid > li')) {
      remove(remover.closest('.kv-grid > li'));
      return;
    }
    var link = target && target.closest('a[href*="sid="]');
    if (!session || !link || !sameSite(link) || (link.target && link.target !== '_self') ||
        link.hasAttribute('data-kv-checked')) {
      return;
    }
    // A link that would meet an ended session (a gallery page, the pager, the folder list, a
    // Download) asks to log in again first, and then goes on with the new session.
    event.preventDefault();
    var check = link.hasAttribute('download') ? refused(link.href).then(function (ended) { return !ended; })
                                              : sessionHolds();
    check.then(function (holds) {
      return holds ? true : expired().then(function () { return true; }, function () { return false; });
    }).then(function (go) {
      if (!go) {
        return;
      }
      if (link.hasAttribute('download')) {
        link.setAttribute('data-kv-checked', '');
        link.click();
        link.removeAttribute('data-kv-checked');
      } else {
        location.assign(link.href);
      }
    });
  });

  document.addEventListener('keydown', function (event) {
    if (!viewer || viewer.hidden || sessionDialogOpen()) {
      return;
    }
    if (event.key === 'Escape') {
      close();
    } else if (event.key === 'ArrowRight') {
      step(1);
    } else if (event.key === 'ArrowLeft') {
      step(-1);
    } else if (event.key === 'Tab') {
      // Focus stays in the viewer while it is open.
      var buttons = viewer.querySelectorAll('button, a[href]');
      var first = buttons[0];
      var last = buttons[buttons.length - 1];
      if (event.shiftKey && document.activeElement === first) {
        last.focus();
        event.preventDefault();
      } else if (!event.shiftKey && document.activeElement === last) {
        first.focus();
        event.preventDefault();
      }
      return;
    } else {
      return;
    }
    event.preventDefault();
  });

  // After an upload the page puts in the fresh list; it becomes a grid like the first.
  document.addEventListener('kv-gallery-changed', function () {
    items = [];
    makeGrid();
  });

  session = readSession();
  buildHeader();
  buildToast();
  makeGrid();
  foldUploader();
  markImagesHeading();
  describeFolders();
})();
