// Runs before the first paint so a light theme does not flash dark at start.
// A file of its own: the page's security policy allows no inline script.
(function () {
  try {
    var t = window.localStorage.getItem('voxharbor.theme');
    if (t === 'light' || t === 'dark') document.documentElement.setAttribute('data-theme', t);
  } catch (e) {
    /* storage unavailable: keep the default */
  }
})();
