// The built-in pages.
#include "server/answer/html_data.h"

#include <array>

namespace qv {
namespace {

// Builds fixed HTML text from tables of lines, joined by one helper that ends every line in CR LF,
// the last included. The guestbook header and footer are two halves of one document: the first
// opens the body and the second closes it, so a change of tags in one must fit the other. No
// placeholder is filled here.
template <std::size_t N>
std::string JoinLines(const std::array<std::string_view, N>& lines) {
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

}  // namespace

std::string BuildNotFoundPage() {
    // Literals with no comma between them form one line of the page, so the count is of array
    // elements, not of source rows. With a comma lost, two lines would merge and the array would
    // end in an empty view, sent as a blank line; one element too many does not compile.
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
    // The last line already has its own CR LF, so the text ends in three of them after the closing
    // tag.
    return JoinLines(kLines) + "\r\n\r\n";
}

// The body is left open at the end, so text can be appended to this header, as the notice of a
// held entry is, and still stand inside the page.
std::string BuildGuestbookHeader() {
    static constexpr std::array<std::string_view, 14> kLines = {
        "<html>",
        "<head>",
        "<style>",
        "a:link          {font:8pt/11pt verdana; color:red; text-decoration:none}",
        "a:visited       {font:8pt/11pt verdana; color:red; text-decoration:none}",
        "a:hover          {font:8pt/11pt verdana; color:red; text-decoration:underline}",
        "</style>",
        "<meta HTTP-EQUIV=\"Content-Type\" Content=\"text-html; charset=Windows-1252\">",
        "<title>Guestbook</title>",
        "</head>",
        "<body bgcolor=\"#FFFFFF\">",
        "<p><font face=\"Verdana, Arial, Helvetica, sans-serif\" size=\"2\"><b>",
        "<font color=\"#FF0000\">Guestbook</font></b></font></p>",
        "<p>&nbsp;</p>",
    };
    return JoinLines(kLines);
}

std::string BuildGuestbookFooter() {
    // "$ip" stays as literal text in both links; the returned footer is not ready to send until
    // the address has replaced it.
    static constexpr std::array<std::string_view, 10> kLines = {
        "<hr>",
        "<a href=\"http://$ip/index.html\"><font size=\"2\"><b>Go back</b></font></a>&nbsp;&nbsp;"
        "&nbsp;&nbsp;",
        "<a href=\"http://$ip/addguest.html\"><font size=\"2\"><b>Add to guestbook</b></font></a>",
        "<p>&nbsp;</p>",
        "<p>&nbsp;</p>",
        "<p>&nbsp;</p>",
        "<p align=\"center\"><font face=\"Verdana, Arial, Helvetica, sans-serif\" size=\"1\" "
        "color=\"#999999\">",
        "  Guestbook served by Quorvane 1.0</font></p>",
        "</body>",
        "</html>",
    };
    return JoinLines(kLines);
}

}  // namespace qv
