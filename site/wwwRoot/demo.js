// The demonstration pages' shared script: each element with data-demo-account="basic digest
// ntlm" (any of them) is filled with the demonstration account of those schemes, as the
// server's settings hold it now.
(function () {
  var slots = document.querySelectorAll("[data-demo-account]");
  if (!slots.length) {
    return;
  }
  var labels = { basic: "Basic", digest: "Digest", ntlm: "NTLM" };

  function describe(scheme, account, labelled) {
    var parts = ["user name \u201c" + account.user + "\u201d"];
    if (account.domain) {
      parts.push("domain \u201c" + account.domain + "\u201d");
    }
    parts.push("password \u201c" + account.password + "\u201d");
    return (labelled ? labels[scheme] + ": " : "") + parts.join(", ");
  }

  fetch("/demoaccounts.kvl", { cache: "no-store" }).then(function (response) {
    if (!response.ok) {
      throw new Error(response.status);
    }
    return response.json();
  }).then(function (accounts) {
    Array.prototype.forEach.call(slots, function (slot) {
      var schemes = slot.getAttribute("data-demo-account").split(" ").filter(function (s) {
        return accounts[s];
      });
      slot.textContent = schemes.map(function (scheme) {
        return describe(scheme, accounts[scheme], schemes.length > 1);
      }).join("; ");
    });
  }).catch(function () {
    Array.prototype.forEach.call(slots, function (slot) {
      slot.textContent = "(the server did not say)";
    });
  });
})();
