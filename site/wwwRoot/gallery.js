// The gallery and user pages: the program's table of thumbnails becomes a grid, and pictures
// open in a full-size viewer (arrow keys, Escape, swipe). Links stay as they are, so the page
// works without this script too.
(function () {
  'use strict';
  var PICTURE = /\.(jpe?g|png|gif|bmp|webp|avif|heic|tiff?|ico)$/i;
  var VIDEO = /\.(mp4|m4v|mov|mpe?g|avi|mkv|webm|3gp|wmv)$/i;
  var SWIPE_PX = 50;
  var viewer = null;
  var pictures = [];
  var shown = -1;
  var opener = null;

  // The program writes its pages without a language; screen readers need one to speak them.
  if (!document.documentElement.lang) {
    document.documentElement.lang = 'en';
  }

  function fileName(link) {
    var path = link.pathname.split('/');
    return decodeURIComponent(path[path.length - 1]);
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
          if (PICTURE.test(name)) {
            thumb.setAttribute('data-kv-picture', String(pictures.length));
            pictures.push({ href: link.href, name: name, thumb: thumb });
          }
        } else {
          while (cell.firstChild) {
            card.appendChild(cell.firstChild);
          }
        }
        grid.appendChild(card);
      }
      table.replaceWith(grid);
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
        '<figure><img alt=""><figcaption><span class="kv-name"></span> \u2013 ' +
        '<a class="kv-download" download>Download</a></figcaption></figure>';
    document.body.appendChild(viewer);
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

  function show(index) {
    shown = (index + pictures.length) % pictures.length;
    var picture = pictures[shown];
    var img = viewer.querySelector('img');
    img.src = picture.href;
    img.alt = picture.name;
    viewer.querySelector('.kv-name').textContent = picture.name + ' (' + (shown + 1) + ' of ' +
        pictures.length + ')';
    var download = viewer.querySelector('.kv-download');
    download.href = picture.href;
    download.setAttribute('download', picture.name);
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
    viewer.querySelector('img').removeAttribute('src');
    document.body.classList.remove('kv-viewing');
    if (opener && opener.focus) {
      opener.focus();
    }
  }

  function step(by) {
    if (pictures.length > 0) {
      show(shown + by);
    }
  }

  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.ctrlKey || event.metaKey ||
        event.shiftKey || event.altKey) {
      return;
    }
    var thumb = event.target.closest && event.target.closest('[data-kv-picture]');
    if (thumb) {
      event.preventDefault();
      open(Number(thumb.getAttribute('data-kv-picture')));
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
    pictures = [];
    makeGrid();
  });

  makeGrid();
})();
