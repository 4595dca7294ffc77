// Building HTML text: escaping and the frame every page shares.
#pragma once

#include <string>

// Escapes & < > " ' for text and attribute values alike.
std::string html_escape(const std::string& text);

// Escapes text holding search marks: 01h opens a mark, 02h closes it.
std::string html_marked(const std::string& text);

// Percent-encodes a URL path segment or query value (unreserved characters
// are kept).
std::string url_encode(const std::string& text);

// The whole document around a body: title (plain text), a small inline
// style sheet, the navigation bar with the search box holding query.
std::string html_page(const std::string& title, const std::string& body, const std::string& query = "");
