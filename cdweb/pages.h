// The HTML of every page, made from the page data of web_state.h. Every
// text from a catalogue, the queue or a request is escaped here.
#pragma once

#include <string>
#include <vector>

#include "cdweb/queue_view.h"
#include "cdweb/web_state.h"

std::string page_cds(const std::vector<CdRow>& rows);
std::string page_areas(const CdRow& row, const CdCatalogue& cat);
std::string page_area(const CdRow& row, const AreaPage& page);
std::string page_file(const CdRow& row, const std::string& area_name, const FileView& f, const std::string& token,
                      const std::string& user);
std::string page_order(const CdRow& row, const OrderOutcome& outcome, const std::string& user);
std::string page_search(WebState* s, const SearchPage& page);
std::string page_my_orders(const std::string& name, const std::vector<QueuedOrder>& queue);
std::string page_queue(WebState* s, const std::vector<QueuedOrder>& queue);
std::string page_message(const std::string& title, const std::string& text);

// "1,234,567"; a date "YYYY-MM-DD" (UTC) from seconds since 1970.
std::string group_digits(int64_t n);
std::string date_text(int64_t seconds);
