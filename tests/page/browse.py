#!/usr/bin/env python3
"""Opens a page in headless Chromium over its DevTools pipe and says what
the browser made of it.

  browse.py [--no-script] [--dom FILE] [--screenshot FILE] [--size WxH] URL -- CHROMIUM...

CHROMIUM... is the browser's command line (the program and its flags);
--remote-debugging-pipe is added. Scripts are turned off before the page
loads with --no-script (Chromium's --dump-dom and --screenshot need them).
Prints one JSON object: the milliseconds from the navigation to the load
event, and every message of the page's console and log (script errors,
policy refusals, anything the page's scripts print).
"""
import base64
import json
import os
import subprocess
import sys
import time


class Pipe:
    def __init__(self, command):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The browser reads commands on descriptor 3 and answers on 4; the
        # pipes' own numbers may be those, so they move out of the way first.
        def child_fds():
            read_end, write_end = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)
        self.process = subprocess.Popen(command + ["--remote-debugging-pipe"], preexec_fn=child_fds,
                                        pass_fds=(3, 4),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.next_id

    def receive(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise SystemExit("browse.py: the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        while True:
            message = self.receive()
            if message.get("id") == wanted:
                if "error" in message:
                    raise SystemExit("browse.py: %s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method):
        for i, message in enumerate(self.events):
            if message.get("method") == method:
                return self.events.pop(i)
        while True:
            message = self.receive()
            if message.get("method") == method:
                return message
            self.events.append(message)


def console_texts(events):
    said = []
    for event in events:
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled":
            said.append("console.%s: %s" % (params.get("type"), " ".join(
                str(arg.get("value", arg.get("description", ""))) for arg in params.get("args", []))))
        elif method == "Runtime.exceptionThrown":
            said.append("exception: %s" % params.get("exceptionDetails", {}).get("text"))
        elif method == "Log.entryAdded":
            entry = params.get("entry", {})
            said.append("%s %s: %s" % (entry.get("source"), entry.get("level"), entry.get("text")))
    return said


def main():
    args = sys.argv[1:]
    if "--" not in args:
        raise SystemExit(__doc__)
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    no_script, dom, shot, size, url = False, None, None, "1280x1000", None
    while options:
        option = options.pop(0)
        if option == "--no-script":
            no_script = True
        elif option == "--dom":
            dom = options.pop(0)
        elif option == "--screenshot":
            shot = options.pop(0)
        elif option == "--size":
            size = options.pop(0)
        else:
            url = option
    width, height = (int(n) for n in size.split("x"))
    pipe = Pipe(command + ["about:blank"])
    try:
        targets = pipe.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        session = pipe.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            pipe.call(domain + ".enable", session=session)
        pipe.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False}, session)
        if no_script:
            pipe.call("Emulation.setScriptExecutionDisabled", {"value": True}, session)
        pipe.events = []
        started = time.monotonic()
        pipe.call("Page.navigate", {"url": url}, session)
        pipe.wait_for("Page.loadEventFired")
        load_ms = (time.monotonic() - started) * 1000
        if dom:
            root = pipe.call("DOM.getDocument", {"depth": -1}, session)["root"]
            html = pipe.call("DOM.getOuterHTML", {"nodeId": root["nodeId"]}, session)["outerHTML"]
            with open(dom, "w", encoding="utf-8") as f:
                f.write(html)
        if shot:
            data = pipe.call("Page.captureScreenshot", {"format": "png"}, session)["data"]
            with open(shot, "wb") as f:
                f.write(base64.b64decode(data))
        # Messages the load left still on their way arrive before this answer.
        pipe.call("Page.getFrameTree", session=session)
        said = console_texts(pipe.events)
        try:
            pipe.call("Browser.close")
        except SystemExit:
            pass
    finally:
        try:
            pipe.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pipe.process.kill()
            pipe.process.wait()
    json.dump({"load_ms": round(load_ms), "console": said}, sys.stdout, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
