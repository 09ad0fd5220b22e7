// The search page of ostrel-spot serve: asks /api/search and shows the results.
// Everything shown that comes from the index or the query is set as text
// (textContent, text nodes), never parsed as markup.
"use strict";

(() => {
  const PAGE_SIZE = 10;
  // A recording's hit is played from this long before it to this long after.
  const PAD_SECONDS = 1.0;

  const byId = (id) => document.getElementById(id);
  const form = byId("search");
  const query = byId("query");
  const confidence = byId("confidence");
  const confidenceValue = byId("confidence-value");
  const documentFilter = byId("document");
  const within = byId("within");
  const letterCase = byId("ignore-case");
  const flags = { ignore_accents: byId("ignore-accents"), whole_word: byId("whole-word") };
  const statusLine = byId("status");
  const list = byId("results");
  const pager = byId("pager");
  const previous = byId("previous");
  const next = byId("next");
  const shownRange = byId("shown");
  const viewer = byId("viewer");
  const viewerTitle = byId("viewer-title");
  const viewerPage = byId("viewer-page");

  let offset = 0;
  let sequence = 0;
  let answered = 0;

  // An element with a class and children; strings become text nodes.
  function make(tag, className, ...children) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    node.append(...children);
    return node;
  }

  async function getJSON(url) {
    const response = await fetch(url, { headers: { Accept: "application/json" } });
    let body = null;
    try {
      body = await response.json();
    } catch (ignored) {
      body = null;
    }
    if (!response.ok) {
      throw new Error(body && body.error ? body.error : `${response.status} ${response.statusText}`);
    }
    return body;
  }

  function say(text, isError) {
    statusLine.textContent = text;
    statusLine.classList.toggle("error", Boolean(isError));
  }

  function spellingText(spelling) {
    return spelling.some((label) => label.length !== 1) ? spelling.join(" ") : spelling.join("");
  }

  function seconds(value) {
    if (value < 60) return `${value.toFixed(2)} s`;
    const minutes = Math.floor(value / 60);
    const rest = (value - 60 * minutes).toFixed(1).padStart(4, "0");
    return minutes < 60 ? `${minutes}:${rest}` : `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, "0")}:${rest}`;
  }

  // The settings of the form, as the API's parameters.
  function settings() {
    const parameters = new URLSearchParams();
    parameters.set("q", query.value);
    parameters.set("min_confidence", confidence.value);
    if (documentFilter.value) parameters.set("file", documentFilter.value);
    if (within.value !== "page") parameters.set("within", within.value);
    if (letterCase.value) parameters.set("ignore_case", letterCase.value);
    for (const [name, box] of Object.entries(flags)) if (box.checked) parameters.set(name, "true");
    return parameters;
  }

  // A page image with the boxes of the detections drawn on it, placed in
  // fractions of the page as stored once the image says its size.
  function pageFigure(name, detections, large) {
    const figure = make("figure", large ? "page-view large" : "page-view");
    const image = new Image();
    image.alt = `page ${name}`;
    if (!large) image.loading = "lazy";
    image.src = `/media/page?name=${encodeURIComponent(name)}`;
    figure.append(image);
    const boxes = detections.filter((d) => d.box).map((d) => {
      const box = make("div", "box");
      box.title = `${d.keyword} ${d.confidence.toFixed(3)}`;
      box.dataset.box = d.box.join(" ");
      figure.append(box);
      return [box, d.box];
    });
    const place = () => {
      const width = image.naturalWidth;
      const height = image.naturalHeight;
      for (const [box, [x0, y0, x1, y1]] of boxes) {
        box.style.left = `${(100 * x0) / width}%`;
        box.style.top = `${(100 * y0) / height}%`;
        box.style.width = `${(100 * (x1 - x0)) / width}%`;
        box.style.height = `${(100 * (y1 - y0)) / height}%`;
      }
      figure.dataset.placed = "true";
      if (large && boxes.length) boxes[0][0].scrollIntoView({ block: "center", inline: "center" });
    };
    if (image.complete && image.naturalWidth) place();
    else image.addEventListener("load", place);
    image.addEventListener("error", () => figure.replaceChildren(make("p", "missing", "the page cannot be shown")));
    return figure;
  }

  // The stretch of the page around one detection, enlarged: the word read in its line.
  function pageSnippet(name, detection) {
    const snippet = make("div", "snippet");
    const image = new Image();
    image.alt = `${detection.keyword} on page ${name}`;
    image.loading = "lazy";
    image.src = `/media/page?name=${encodeURIComponent(name)}`;
    const box = make("div", "box");
    box.dataset.box = detection.box.join(" ");
    snippet.append(image, box);
    const place = () => {
      const [x0, y0, x1, y1] = detection.box;
      const width = image.naturalWidth;
      const height = image.naturalHeight;
      const tall = Math.max(1, y1 - y0);
      const left = Math.max(0, x0 - 8 * tall);
      const right = Math.min(width, x1 + 8 * tall);
      const top = Math.max(0, y0 - 0.6 * tall);
      const bottom = Math.min(height, y1 + 0.6 * tall);
      const across = (value) => `${(100 * value) / (right - left)}%`;
      const down = (value) => `${(100 * value) / (bottom - top)}%`;
      snippet.style.aspectRatio = `${right - left} / ${bottom - top}`;
      Object.assign(image.style, { left: across(-left), top: down(-top), width: across(width), height: down(height) });
      Object.assign(box.style, { left: across(x0 - left), top: down(y0 - top), width: across(x1 - x0),
                                 height: down(y1 - y0) });
      snippet.dataset.placed = "true";
    };
    if (image.complete && image.naturalWidth) place();
    else image.addEventListener("load", place);
    image.addEventListener("error", () => snippet.replaceChildren());
    return snippet;
  }

  function openViewer(name, detections, title) {
    viewerTitle.textContent = title;
    viewerPage.replaceChildren(pageFigure(name, detections, true));
    viewer.showModal();
  }

  function player(name, start, end) {
    const from = Math.max(0, start - PAD_SECONDS);
    const to = end + PAD_SECONDS;
    const audio = make("audio", "clip");
    audio.controls = true;
    audio.preload = "metadata";
    // A media fragment: the player starts at `from` and pauses at `to`.
    audio.src = `/media/recording?name=${encodeURIComponent(name)}#t=${from.toFixed(2)},${to.toFixed(2)}`;
    audio.dataset.from = from.toFixed(2);
    audio.dataset.to = to.toFixed(2);
    return make("div", "player", audio, make("span", "clip-range", `plays ${seconds(from)} to ${seconds(to)}`));
  }

  // Where a result is: its document, page and line, or its time.
  function whereText(result, detections, input) {
    const parts = [];
    if (input && input.kind === "page") parts.push(`page ${input.page}`);
    const lines = [...new Set(detections.map((d) => d.line).filter((line) => line !== undefined && line !== null))];
    if (result.line !== undefined && result.line !== null) parts.push(`line ${result.line}`);
    else if (lines.length) parts.push(`${lines.length > 1 ? "lines" : "line"} ${lines.join(", ")}`);
    const start = result.start_seconds ?? detections[0].start_seconds;
    const end = result.end_seconds ?? detections[detections.length - 1].end_seconds;
    if (start !== undefined && start !== null && input && input.kind === "recording") {
      parts.push(`${seconds(start)} to ${seconds(end)}`);
    }
    if (!input || input.kind === "matrix") parts.push(`rows ${detections[0].start_row} to ${detections[detections.length - 1].end_row}`);
    return parts.join(", ");
  }

  function resultItem(result, input) {
    const detections = result.detections || [result];
    const kind = input ? input.kind : "matrix";
    const item = make("li", "result");
    item.dataset.kind = kind;
    item.dataset.name = result.name;
    const head = make("div", "result-head", make("span", "confidence", result.confidence.toFixed(3)));
    if (result.scope) {
      head.append(make("span", "keyword", query.value), make("span", "scope", `this ${result.scope} holds the query`));
    } else {
      head.append(make("span", "keyword", result.keyword), make("span", "spelling", spellingText(result.spelling)));
    }
    item.append(head, make("div", "where", make("span", "document", input ? input.file : result.name),
                           make("span", "place", whereText(result, detections, input))));
    if (result.scope) {
      item.append(make("ul", "detections", ...detections.map((d) => make(
        "li", null, make("span", "keyword", d.keyword), ` ${d.confidence.toFixed(3)}`,
        d.line !== undefined ? `, line ${d.line}` : "",
        kind === "recording" && d.start_seconds !== null ? `, ${seconds(d.start_seconds)}` : ""))));
    }
    if (kind === "page") {
      item.append(make("div", "snippets", ...detections.filter((d) => d.box).slice(0, 3).map(
        (d) => pageSnippet(result.name, d))));
      const opener = make("div", "page-opener", pageFigure(result.name, detections, false));
      opener.tabIndex = 0;
      opener.setAttribute("role", "button");
      opener.title = "a larger view";
      const title = `${input.file}, page ${input.page}`;
      opener.addEventListener("click", () => openViewer(result.name, detections, title));
      opener.addEventListener("keydown", (event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          openViewer(result.name, detections, title);
        }
      });
      item.append(opener);
    } else if (kind === "recording") {
      const start = result.start_seconds ?? detections[0].start_seconds;
      const end = result.end_seconds ?? detections[detections.length - 1].end_seconds;
      item.append(player(result.name, start, end));
    }
    return item;
  }

  // The file, kind and page of each input among the results.
  async function describe(results) {
    const names = [...new Set(results.map((r) => r.name))];
    const parameters = new URLSearchParams();
    for (const name of names) parameters.append("name", name);
    const answer = await getJSON(`/api/inputs?${parameters}`);
    return new Map(answer.inputs.map((input) => [input.name, input]));
  }

  function show(results, inputs, more) {
    list.replaceChildren(...results.map((r) => resultItem(r, inputs.get(r.name))));
    list.start = offset + 1;
    if (results.length) {
      shownRange.textContent = `results ${offset + 1} to ${offset + results.length}`;
      say(`results ${offset + 1} to ${offset + results.length}${more ? ", more on the next page" : ""}`);
    } else {
      shownRange.textContent = "";
      say(offset ? "no more results" : "nothing found");
    }
    pager.hidden = !(offset > 0 || more);
    previous.disabled = offset === 0;
    next.disabled = !more;
  }

  async function search(fromStart) {
    if (fromStart) offset = 0;
    const mine = ++sequence;
    const parameters = settings();
    history.replaceState(null, "", `?${parameters}${offset ? `&offset=${offset}` : ""}`);
    if (!query.value.trim()) {
      list.replaceChildren();
      pager.hidden = true;
      say("");
      return;
    }
    parameters.set("top", String(PAGE_SIZE + 1));
    parameters.set("offset", String(offset));
    say("searching\u2026");
    try {
      const answer = await getJSON(`/api/search?${parameters}`);
      const results = answer.queries[0].results;
      const page = results.slice(0, PAGE_SIZE);
      const inputs = page.length ? await describe(page) : new Map();
      if (mine !== sequence) return;
      show(page, inputs, results.length > PAGE_SIZE);
    } catch (error) {
      if (mine !== sequence) return;
      list.replaceChildren();
      pager.hidden = true;
      say(error.message, true);
    } finally {
      if (mine === sequence) document.body.dataset.answered = String(++answered);
    }
  }

  async function start() {
    const info = await getJSON("/api/info");
    byId("about").textContent = `${info.files.length} ${info.files.length === 1 ? "file" : "files"}, ` +
      `read by ${info.model}`;
    for (const file of info.files) {
      const option = document.createElement("option");
      option.value = file;
      option.textContent = file;
      documentFilter.append(option);
    }
    query.maxLength = info.limits.query_characters;
    const asked = new URLSearchParams(window.location.search);
    confidence.value = asked.get("min_confidence") ?? String(info.defaults.min_confidence);
    confidenceValue.value = Number(confidence.value).toFixed(2);
    query.value = asked.get("q") ?? "";
    if (asked.has("file")) documentFilter.value = asked.get("file");
    if (asked.has("within")) within.value = asked.get("within");
    if (asked.has("ignore_case")) letterCase.value = asked.get("ignore_case");
    for (const [name, box] of Object.entries(flags)) box.checked = asked.get(name) === "true";
    offset = Math.max(0, Number.parseInt(asked.get("offset") ?? "0", 10) || 0);
    document.body.dataset.ready = "true";
    if (query.value.trim()) await search(false);
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    search(true);
  });
  confidence.addEventListener("input", () => {
    confidenceValue.value = Number(confidence.value).toFixed(2);
  });
  confidence.addEventListener("change", () => search(true));
  for (const control of [documentFilter, within, letterCase, ...Object.values(flags)]) {
    control.addEventListener("change", () => search(true));
  }
  previous.addEventListener("click", () => {
    offset = Math.max(0, offset - PAGE_SIZE);
    search(false).then(() => window.scrollTo(0, 0));
  });
  next.addEventListener("click", () => {
    offset += PAGE_SIZE;
    search(false).then(() => window.scrollTo(0, 0));
  });
  start().catch((error) => say(error.message, true));
})();
