// The link between a framed page of the program's own and the panel around it. The page is served
// in an origin of its own, so neither side can touch the other's document: an Escape that the page
// leaves unconsumed goes up to the panel as a message, and the panel's colours come down as one.
(function () {
  "use strict";
  var STYLE_ID = "tv-help-theme";

  window.addEventListener("keydown", function (event) {
    if (event.key !== "Escape" || event.defaultPrevented) return;
    event.preventDefault();
    window.parent.postMessage({ type: "escape" }, "*");
  });

  window.addEventListener("message", function (event) {
    var data = event.data;
    if (event.source !== window.parent || !data || data.type !== "theme") return;
    if (typeof data.accent === "string" && data.accent !== "")
      document.documentElement.style.setProperty("--accent", data.accent);
    if (typeof data.rules === "string" && data.rules !== "") {
      var style = document.getElementById(STYLE_ID);
      if (!style) {
        style = document.createElement("style");
        style.id = STYLE_ID;
        document.head.appendChild(style);
      }
      style.textContent = data.rules;
    }
  });
})();
