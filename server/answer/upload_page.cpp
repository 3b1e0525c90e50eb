// The built-in upload page, the page that answers a form's upload, and the link to the first.
#include "server/answer/upload_page.h"

#include "support/text.h"

namespace qv {
namespace {

// The style both pages share: one column that fits a phone's width, text of 18 px, targets at
// least 48 px high, and dark colours when the visitor's system asks for them.
constexpr std::string_view kStyle = R"(<style>
:root { color-scheme: light dark; --bg: #ffffff; --fg: #111111; --line: #6b6b6b;
  --zone: #f1f4f9; --accent: #0b57d0; --on-accent: #ffffff; --ok: #0a6b2d; --bad: #b3261e; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #121212; --fg: #f2f2f2; --line: #a0a0a0; --zone: #1d232e; --accent: #8ab4f8;
    --on-accent: #0b1a33; --ok: #86e3a6; --bad: #ffb4ab; }
}
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
body { margin: 0; background: var(--bg); color: var(--fg);
  font: 18px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
main { max-width: 40rem; margin: 0 auto; padding: 16px; }
h1 { font-size: 28px; line-height: 1.2; margin: 8px 0 12px; }
p { margin: 8px 0; }
.where, .name { overflow-wrap: anywhere; }
.name { font-weight: 600; }
.zone { margin: 16px 0; padding: 16px; border: 3px dashed var(--line); border-radius: 12px;
  background: var(--zone); }
.zone.over { border-color: var(--accent); border-style: solid; }
.zone label { display: block; margin-bottom: 12px; font-weight: 600; }
input[type=file] { display: block; width: 100%; min-height: 48px; font: inherit; color: var(--fg); }
input[type=file]::file-selector-button, button, .button { min-height: 48px; margin-right: 12px;
  padding: 10px 20px; border: 0; border-radius: 8px; background: var(--accent);
  color: var(--on-accent); font: inherit; font-weight: 600; cursor: pointer; }
button { width: 100%; margin: 16px 0 0; }
.button { display: inline-flex; align-items: center; text-decoration: none; }
progress { display: block; width: 100%; height: 18px; margin: 6px 0; accent-color: var(--accent); }
ul { list-style: none; margin: 0; padding: 0; }
li { padding: 12px 0; border-bottom: 1px solid var(--line); }
.ok { color: var(--ok); }
.bad { color: var(--bad); }
a { color: var(--accent); }
</style>
)";

// Stops inside the head element, so AppendHead can add the title and style before closing it. The
// charset stands ahead of all other text, so names with letters outside ASCII are read as UTF-8;
// the viewport line keeps a phone from laying the page out at desktop width and shrinking it.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
)";

// The script reads the upload path and the cap from the form's attributes, never from text of
// its own, so no value of the page ever becomes script. It takes over the form: the files chosen
// or dropped are sent at once, each by its own PUT, at most two at a time.
constexpr std::string_view kScript = R"js(<script>
(function () {
  "use strict";
  var form = document.getElementById("upload");
  var input = document.getElementById("file");
  var list = document.getElementById("files");
  var total = document.getElementById("total");
  var path = form.getAttribute("data-path");
  var maxMb = Number(form.getAttribute("data-max-mb"));
  var tooLarge = "larger than the server takes (at most " + maxMb + " MB)";
  var reasons = {
    400: "that file name is not allowed",
    403: "uploads are not allowed here",
    409: "a file of that name is already there",
    413: tooLarge,
    429: "too many uploads at once, try again",
    507: "the server's disk is too full"
  };
  var jobs = [], waiting = [], running = 0;

  function showTotal() {
    var done = 0, all = 0;
    jobs.forEach(function (job) {
      all += job.file.size + 1;
      done += job.over ? job.file.size + 1 : job.sent;
    });
    total.value = all ? done / all : 0;
  }

  function finish(job, ok, text) {
    job.over = true;
    job.bar.value = ok ? 1 : job.bar.value;
    job.line.textContent = text;
    job.line.className = ok ? "ok" : "bad";
    showTotal();
  }

  function send(job) {
    var xhr = new XMLHttpRequest();
    running++;
    job.line.textContent = "Sending\u2026";
    xhr.open("PUT", path + encodeURIComponent(job.file.name));
    xhr.upload.onprogress = function (event) {
      if (!event.lengthComputable) return;
      job.sent = event.loaded;
      job.bar.value = event.total ? event.loaded / event.total : 1;
      showTotal();
    };
    xhr.onloadend = function () {
      running--;
      if (xhr.status === 201) {
        finish(job, true, "Received as " + xhr.responseText.replace(/\r?\n$/, ""));
      } else if (xhr.status === 0) {
        finish(job, false, "Not sent: the connection to the server failed");
      } else {
        var reason = reasons[xhr.status] || (xhr.status + " " + xhr.statusText).trim();
        finish(job, false, "Refused (" + xhr.status + "): " + reason);
      }
      next();
    };
    xhr.send(job.file);
  }

  function next() {
    while (running < 2 && waiting.length) send(waiting.shift());
  }

  function add(files) {
    Array.prototype.forEach.call(files, function (file) {
      var item = document.createElement("li");
      var name = document.createElement("div");
      var job = { file: file, sent: 0, over: false };
      name.className = "name";
      name.textContent = file.name;
      job.bar = document.createElement("progress");
      job.bar.max = 1;
      job.bar.value = 0;
      job.line = document.createElement("div");
      job.line.textContent = "Waiting";
      item.append(name, job.bar, job.line);
      list.append(item);
      jobs.push(job);
      if (file.size > maxMb * 1048576) finish(job, false, "Not sent: " + tooLarge);
      else waiting.push(job);
    });
    document.getElementById("progress").hidden = jobs.length === 0;
    showTotal();
    next();
  }

  function takeChosen() {
    add(input.files);
    input.value = "";
  }

  document.getElementById("send").hidden = true;
  document.getElementById("choose").textContent = "Choose files, or drop them here";
  input.addEventListener("change", takeChosen);
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    takeChosen();
  });
  // Files dropped beside the zone would replace the page in the browser.
  ["dragover", "drop"].forEach(function (type) {
    document.addEventListener(type, function (event) { event.preventDefault(); });
  });
  form.addEventListener("dragover", function () { form.classList.add("over"); });
  form.addEventListener("dragleave", function () { form.classList.remove("over"); });
  form.addEventListener("drop", function (event) {
    form.classList.remove("over");
    add(event.dataTransfer.files);
  });
})();
</script>
)js";

// Closes what AppendHead leaves open (main, body and html), so each page must end with it.
constexpr std::string_view kFoot = "</main>\n</body>\n</html>\n";

// Callers put the result both between tags and inside double-quoted attributes, so the escaping
// has to cover quotes as well as angle brackets and ampersands.
void AppendEscaped(std::string& out, std::string_view text) { out += EscapeHtml(text); }

// Puts the title into the page twice and unescaped, so callers must pass fixed text, as both do,
// and never a value from a request.
void AppendHead(std::string& out, std::string_view title) {
    out.append(kHead).append("<title>").append(title).append("</title>\n").append(kStyle);
    out.append("</head>\n<body>\n<main>\n<h1>").append(title).append("</h1>\n");
}

}  // namespace

// Builds the page in document order into one string that copies every value, so the views in the
// facts need to last only for the call. The ids and data attributes written here are the ones
// kScript looks up: change one alone and a lookup yields null, which stops the script at its first
// use.
std::string BuildUploadPage(const UploadPageFacts& facts) {
    // Digits only, so it goes in unescaped. The script multiplies it by 1,048,576: with 5, a file
    // of 5,242,880 bytes is still sent, and one byte more is marked as too large without a
    // request.
    const std::string max_mb = std::to_string(facts.max_mb);
    std::string page;
    AppendHead(page, "Upload files");
    page.append("<p>Send files to <span class=\"where\">");
    AppendEscaped(page, facts.address);
    page.append("</span>, at most ").append(max_mb).append(" MB per file.</p>\n");
    // Used only when the script does not run, since the script cancels the form's submit. Without
    // the multipart type a browser would post the files' names and not their contents.
    page.append("<form id=\"upload\" class=\"zone\" method=\"post\" ");
    page.append("enctype=\"multipart/form-data\" action=\"");
    AppendEscaped(page, facts.upload_path);
    // The script appends the percent-encoded file name straight to this path, so the closing slash
    // matters: "/inbox/" and "a b.txt" give "/inbox/a%20b.txt".
    page.append("\" data-path=\"");
    AppendEscaped(page, facts.upload_path);
    page.append("\" data-max-mb=\"").append(max_mb).append("\">\n");
    // Placed before the file input because browsers send form parts in document order, so the
    // token arrives ahead of the file data. The script's PUT requests have the bare file as their
    // body and do not carry it.
    page.append("<input type=\"hidden\" name=\"token\" value=\"");
    AppendEscaped(page, facts.token);
    // The wording for a page without script; the script changes it to mention dropping, which
    // works only through its handlers.
    page.append("\">\n<label id=\"choose\" for=\"file\">Choose files</label>\n");
    page.append("<input type=\"file\" id=\"file\" name=\"file\" multiple>\n");
    // Needed only without script: the script hides it, as choosing files already starts sending
    // them.
    page.append("<button type=\"submit\" id=\"send\">Upload</button>\n</form>\n");
    // Stays hidden until the script adds a first file, so a visitor without script sees no idle
    // bar. The polite live region lets a screen reader announce each file's outcome without
    // interrupting.
    page.append("<section id=\"progress\" aria-live=\"polite\" hidden>\n");
    page.append("<label for=\"total\">All files</label>\n");
    // The maximum is 1 because the script sets a fraction. It counts each file as its size plus
    // one, the extra unit added when the file is over: with files of 0 and 99 bytes the whole is
    // 101, and the empty one finished alone gives 1/101. The bar is thus full only once every file
    // has its outcome.
    page.append("<progress id=\"total\" max=\"1\" value=\"0\"></progress>\n");
    page.append("<ul id=\"files\"></ul>\n</section>\n");
    // The script runs as soon as it is parsed and looks up its elements at once, so it must follow
    // the form and the progress section.
    page.append(kScript).append(kFoot);
    return page;
}

// Prints the names as given, in order and with duplicates kept; an empty list gets a sentence
// instead of an empty list element.
std::string BuildUploadResultPage(const std::vector<std::string>& stored_names) {
    std::string page;
    AppendHead(page, "Files received");
    if (stored_names.empty()) {
        page.append("<p>No file was stored.</p>\n");
    } else {
        page.append("<p>Stored on the server:</p>\n<ul>\n");
        for (const std::string& name : stored_names) {
            page.append("<li class=\"name\">");
            // A name may hold markup characters: unescaped, "a<b.txt" would be read as the start
            // of a tag.
            AppendEscaped(page, name);
            page.append("</li>\n");
        }
        page.append("</ul>\n");
    }
    page.append("<p><a class=\"button\" href=\"").append(kUploadPagePath);
    page.append("\">Upload more files</a></p>\n").append(kFoot);
    return page;
}

// The view is of a string literal, so it stays valid for the whole run. The path is spelled out
// here and must change together with kUploadPagePath.
std::string_view UploadPageLink() { return "<a href=\"/upload.html\">Upload files here</a>"; }

}  // namespace qv
