// The HTML of every page, made from the page data of web_state.h. Every
// text from a catalogue, the queue or a request is escaped here.
#pragma once

#include <string>
#include <vector>

#include "cdweb/archive_view.h"
#include "cdweb/orders.h"
#include "cdweb/queue_pages.h"
#include "cdweb/web_state.h"

std::string page_cds(const std::vector<CdRow>& rows);
std::string page_areas(const CdRow& row, const CdCatalogue& cat);
std::string page_area(const CdRow& row, const AreaPage& page);
// The file's page, with the Order form; when refusal is not empty the file
// cannot be ordered and the page says why instead.
// With a download link (a file of a disc in its drive) the page offers the
// file at once, beside the Order form. Below, what the file holds when it is
// an archive (archive_view.h), or why that is not shown.
std::string page_file(const CdRow& row, const std::string& area_name, const FileView& f, const std::string& token,
                      const std::string& user, const std::string& refusal, const std::string& download_href,
                      const ArchiveView& inside);
std::string page_order(const CdRow& row, const OrderOutcome& outcome, const std::string& user);
std::string page_search(const SearchPage& page);
std::string page_my_orders(const MyOrders& mine);
std::string page_queue(const QueuePage& queue);
std::string page_message(const std::string& title, const std::string& text);

// "1,234,567"; a date "YYYY-MM-DD" (UTC) from seconds since 1970.
std::string group_digits(int64_t n);
std::string date_text(int64_t seconds);
