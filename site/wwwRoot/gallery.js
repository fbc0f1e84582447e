// The gallery and user pages: the program's table of thumbnails becomes a grid, and pictures
// and videos open in a full-screen viewer (arrow keys, Escape, swipe). Links stay as they are,
// so the page works without this script too.
//
// Beside each original `<folder>/orig/<name>` the program keeps, made on first request, a
// screen-sized preview `<folder>/.sized/screen/<name>.jpg` and a thumbnail of twice the height
// `<folder>/.sized/double/<name>.jpg`, both behind the same session query as the original.
(function () {
  'use strict';
  var PICTURE = /\.(jpe?g|png|gif|bmp|webp|avif|heic|tiff?|ico)$/i;
  var VIDEO = /\.(mp4|m4v|mov|mpe?g|avi|mkv|webm|3gp|wmv)$/i;
  // Containers browsers play, with the type that asks canPlayType about them: a QuickTime file
  // from a phone or camera holds H.264/AAC as an MP4 does.
  var PLAYABLE = { mp4: 'video/mp4', m4v: 'video/mp4', mov: 'video/mp4', webm: 'video/webm' };
  var SWIPE_PX = 50;
  // Screens of this density or more show the double-height thumbnail, so the grid is sharp.
  var SHARP_PIXEL_RATIO = 2;
  // How far below the screen sharp thumbnails start loading: about a screen of a phone, so they
  // are there when scrolled to without fetching a whole page of them at once.
  var SHARP_AHEAD = '800px 0px';
  var viewer = null;
  var items = [];
  var shown = -1;
  var opener = null;
  var fallbacks = [];

  // The program writes its pages without a language; screen readers need one to speak them.
  if (!document.documentElement.lang) {
    document.documentElement.lang = 'en';
  }

  function fileName(link) {
    var path = link.pathname.split('/');
    return decodeURIComponent(path[path.length - 1]);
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

  // Loads the sharp thumbnail of a card once it comes near the screen; the inline picture stays
  // until it has arrived, and for good when there is none.
  function sharpen(img, address) {
    var sharp = new Image();
    sharp.onload = function () {
      img.src = address;
    };
    sharp.src = address;
  }

  function sharpenWhenNear(cards) {
    if (!(window.devicePixelRatio >= SHARP_PIXEL_RATIO) || cards.length === 0) {
      return;
    }
    if (!('IntersectionObserver' in window)) {
      cards.forEach(function (card) { sharpen(card.img, card.address); });
      return;
    }
    var byImage = new Map();
    var watcher = new IntersectionObserver(function (entries) {
      entries.forEach(function (entry) {
        if (entry.isIntersecting) {
          watcher.unobserve(entry.target);
          sharpen(entry.target, byImage.get(entry.target));
        }
      });
    }, { rootMargin: SHARP_AHEAD });
    cards.forEach(function (card) {
      byImage.set(card.img, card.address);
      watcher.observe(card.img);
    });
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
      var sharpCards = [];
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
          var caption = document.createElement('div');
          caption.className = 'kv-caption';
          var title = document.createElement('span');
          title.className = 'kv-title';
          title.textContent = name;
          title.title = name;
          caption.appendChild(title);
          var details = cell.querySelector('h6');
          if (details) {
            caption.appendChild(details);
          }
          card.appendChild(thumb);
          card.appendChild(caption);
          var double = sizedLink(link, 'double');
          if (double) {
            sharpCards.push({ img: img, address: double });
          }
          thumb.setAttribute('data-kv-item', String(items.length));
          items.push({ href: link.href, name: name, kind: kindOf(name), still: img.src,
                       screen: sizedLink(link, 'screen'), double: double });
        } else {
          while (cell.firstChild) {
            card.appendChild(cell.firstChild);
          }
        }
        grid.appendChild(card);
      }
      table.replaceWith(grid);
      sharpenWhenNear(sharpCards);
    }
  }

  function buildViewer() {
    viewer = document.createElement('div');
    viewer.className = 'kv-viewer';
    viewer.id = 'kv-viewer';
    viewer.hidden = true;
    viewer.setAttribute('role', 'dialog');
    viewer.setAttribute('aria-modal', 'true');
    viewer.setAttribute('aria-label', 'Picture viewer');
    viewer.innerHTML = '<div class="kv-bar"><button type="button" class="kv-prev" aria-label="Previous picture">\u2190</button>' +
        '<button type="button" class="kv-close" aria-label="Close the viewer">\u2715</button>' +
        '<button type="button" class="kv-next" aria-label="Next picture">\u2192</button></div>' +
        '<figure><img alt=""><video controls playsinline preload="metadata" hidden></video>' +
        '<figcaption><span class="kv-name"></span> \u2013 ' +
        '<a class="kv-download" download>Download</a></figcaption></figure>';
    document.body.appendChild(viewer);
    var img = viewer.querySelector('img');
    // A sized copy that cannot be had gives way to the next address the item has.
    img.addEventListener('error', function () {
      if (fallbacks.length > 0) {
        img.src = fallbacks.shift();
      }
    });
    // A video the browser turns down after all (a codec it lacks) shows its still instead.
    var video = viewer.querySelector('video');
    video.addEventListener('error', function () {
      // `error` is cleared when another source is set, so this is about the one shown.
      if (!viewer.hidden && video.getAttribute('src') && video.error) {
        showStill(items[shown]);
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
    var thumb = event.target.closest && event.target.closest('[data-kv-item]');
    if (thumb) {
      event.preventDefault();
      open(Number(thumb.getAttribute('data-kv-item')));
    }
  });

  document.addEventListener('keydown', function (event) {
    if (!viewer || viewer.hidden) {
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

  makeGrid();
})();
