// The shell's test page: records events and offers call() over the bridge.
window.events = [];
window.voxharborEvent = (name, data) => { window.events.push([name, data]); };
window.call = async (op, args) => JSON.parse(
  await window.webkit.messageHandlers.voxharbor.postMessage(JSON.stringify({op, args})));
try { window.evalRan = eval("true"); } catch (e) { window.evalRan = false; }
window.moduleRan = true;
document.getElementById("status").textContent = "bridge test page loaded";
