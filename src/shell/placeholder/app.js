// Placeholder page: takes the launch token from the address fragment, removes it from the
// address bar, connects to the studio and shows its version.
(function () {
  const status = document.getElementById("status");
  const title = document.getElementById("title");
  const match = /(?:^#|&)t=([0-9a-f]{64})/.exec(location.hash);
  if (match) {
    sessionStorage.setItem("zorvi.token", match[1]);
    history.replaceState(null, "", location.pathname + location.search);
  }
  const token = sessionStorage.getItem("zorvi.token");
  if (!token) {
    status.textContent = "open the address the studio printed";
    return;
  }
  const ws = new WebSocket("ws://" + location.host + "/ipc/ws");
  ws.onopen = () => ws.send(JSON.stringify({ auth: token }));
  ws.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.auth === "ok") {
      status.textContent = "connected";
      ws.send(JSON.stringify({ id: 1, cmd: "plugin:app|version", args: {} }));
    } else if (msg.id === 1 && msg.ok) {
      title.textContent = "zorvi " + msg.ok;
    } else if (msg.control === "flush") {
      ws.send(JSON.stringify({ control: "flushed" }));
    } else if (msg.control === "superseded") {
      status.textContent = "opened in another tab";
    }
  };
  ws.onclose = () => {
    if (status.textContent === "connected") status.textContent = "disconnected";
  };
})();
