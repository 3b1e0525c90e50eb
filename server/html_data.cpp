// The built-in pages.
#include "server/html_data.h"

#include <array>

namespace qv {

// Joins a fixed table of lines into the built-in 404 page, ends each with CR LF, closes the page
// with two further line ends and gives every caller a string of its own.
std::string BuildNotFoundPage() {
    // The array's size must match the number of entries. One entry too many does not compile,
    // while one too few leaves an empty line at the end. Two literals with no comma between them
    // form a single entry.
    static constexpr std::array<std::string_view, 24> kLines = {
        "<html>",
        "",
        "<head>",
        "<style>",
        "a:link          {font:8pt/11pt verdana; color:red; text-decoration:none}",
        "a:visited       {font:8pt/11pt verdana; color:red; text-decoration:none}",
        "a:hover          {font:8pt/11pt verdana; color:red; text-decoration:underline}",
        "</style>",
        "<meta HTTP-EQUIV=\"Content-Type\" Content=\"text-html; charset=Windows-1252\">",
        "<title>HTTP 404 Not Found</title>",
        "</head>",
        "",
        "<body bgcolor=\"#FFFFFF\">",
        "<p><font face=\"Verdana, Arial, Helvetica, sans-serif\" size=\"2\"><b><font "
        "color=\"#FF0000\">The",
        "  page cannot be found </font></b></font></p>",
        "<p>&nbsp;</p>",
        "<p><font face=\"Verdana, Arial, Helvetica, sans-serif\" size=\"1\">The page you are",
        "  looking for might have been removed, had its name changed, or is temporarily",
        "  unavailable. </font></p>",
        "<p align=\"center\">&nbsp;</p>",
        "<p align=\"center\"><font size=\"1\" face=\"Verdana, Arial, Helvetica, sans-serif\" "
        "color=\"#0000FF\"><i><font color=\"#000000\">HTTP",
        "  404 - File not found</font></i></font></p>",
        "</body>",
        "</html>",
    };
    std::string page;
    for (std::string_view line : kLines) {
        page += line;
        page += "\r\n";
    }
    // The last line has its own CR LF already, so two empty lines follow "</html>".
    page += "\r\n\r\n";
    return page;
}

}  // namespace qv
