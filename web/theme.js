// QuorvantisTheme: light and dark colour modes of both pages. Loaded as a
// plain script in <head> so the chosen mode is applied before the first paint.
(function () {
  "use strict";
  var KEY = "quorvantis-theme";
  var listeners = [];

  // Chart and canvas colours; the page colours themselves live in styles.css
  // under the same data-theme attribute.
  var palettes = {
    light: { line: "#1f6feb", area: "rgba(31,111,235,0.10)", grid: "#d8dee6", text: "#5b6675", pos: "#137a3a", neg: "#c0362c" },
    dark: { line: "#6ea8ff", area: "rgba(110,168,255,0.14)", grid: "#2c3542", text: "#98a3b3", pos: "#4cc38a", neg: "#ff7b72" },
  };

  function stored() {
    try { return window.localStorage.getItem(KEY); } catch (e) { return null; }
  }

  function preferred() {
    var s = stored();
    if (s === "light" || s === "dark") return s;
    return window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  }

  var current = preferred();

  function apply() {
    document.documentElement.setAttribute("data-theme", current);
  }

  var QuorvantisTheme = {
    modes: ["light", "dark"],
    palettes: palettes,
    mode: function () { return current; },
    palette: function () { return palettes[current]; },
    set: function (mode) {
      if (mode !== "light" && mode !== "dark") return;
      current = mode;
      try { window.localStorage.setItem(KEY, mode); } catch (e) { /* kept for this page only */ }
      apply();
      listeners.slice().forEach(function (fn) { fn(current); });
    },
    toggle: function () { QuorvantisTheme.set(current === "dark" ? "light" : "dark"); },
    subscribe: function (fn) {
      listeners.push(fn);
      return function () { listeners = listeners.filter(function (f) { return f !== fn; }); };
    },
  };

  apply();
  window.addEventListener("storage", function (e) {
    if (e.key === KEY && (e.newValue === "light" || e.newValue === "dark")) QuorvantisTheme.set(e.newValue);
  });
  window.QuorvantisTheme = QuorvantisTheme;
})();
