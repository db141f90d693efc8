// The text of the logger's rows: fields quoted as CSV quotes them, the
// header and its columns, times, numbers in and out.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "tools/cli/logger.h"
#include "tools/cli/query.h"
#include "tools/cli/shortest_text.h"

namespace vovidi::logger {

namespace {

// The columns before and after the readings.
constexpr const char *kLeading[] = {"time", "seconds"};
// headerLine writes these names and countsInHeader demands them, so renaming or adding one makes
// existing CSV files fail the header check.
constexpr const char *kTrailing[] = {"late", "status"};

// Days since 1970-01-01 of a civil date, for the UTC offset: the C library
// of Windows has no %z that gives it.
long long daysFromCivil(long long year, unsigned month, unsigned day) {
  // The year is counted from March, which puts the leap day at its very end; January and February
  // belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Division rounds toward zero, so negative years are shifted first to round down: year -1 falls
  // in era -1, not 0.
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear =
      (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. For that date the
  // year is 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080: 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// Reads the fields as if they were UTC, whatever zone they are in. The difference between the
// local and the UTC fields of one instant is thus the offset, even when the two fall on different
// days.
long long secondsOf(const std::tm &time) {
  return daysFromCivil(time.tm_year + 1900LL,
                       static_cast<unsigned>(time.tm_mon + 1),
                       static_cast<unsigned>(time.tm_mday)) *
             86400 +
         time.tm_hour * 3600LL + time.tm_min * 60LL + time.tm_sec;
}

} // namespace

// The writing and the checking of a header both take their names from here, and this order is the
// one counts is indexed by.
std::vector<std::string> queryNames(const Plan &plan) {
  std::vector<std::string> names;
  for (const Source &source : plan.sources) {
    for (const std::string &query : source.queries) {
      names.push_back(plan.sources.size() > 1 ? source.port + " " + query
                                              : query);
    }
  }
  return names;
}

std::string csvField(const std::string &text, char separator) {
  // What needs quotes depends on the separator: "A? 1,2" is quoted between commas but left bare
  // between semicolons.
  if (text.find_first_of(std::string("\"\r\n") + separator) ==
      std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c == '"' ? "\"\"" : std::string(1, c);
  }
  return quoted + "\"";
}

std::vector<std::string> csvFields(const std::string &line, char separator) {
  // Starts with one field, so an empty line gives one empty field, not none; numbersOf relies on
  // this to refuse an empty reply.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Must come before the plain quote test, which would otherwise close and reopen the quotes and
    // lose the character.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string isoTime(long long unixMilliseconds) {
  // Kept within 0 to 999 for times before 1970 too: -1 gives 999, and the seconds below become -1.
  const long long milliseconds = ((unixMilliseconds % 1000) + 1000) % 1000;
  const std::time_t seconds =
      static_cast<std::time_t>((unixMilliseconds - milliseconds) / 1000);
  // Copied at once: both return the same static record on some systems.
  const std::tm local = *std::localtime(&seconds);
  const std::tm utc = *std::gmtime(&seconds);
  const long long offsetMinutes = (secondsOf(local) - secondsOf(utc)) / 60;
  // The sign is printed apart from the digits: -90 minutes becomes "-01:30", and -30 keeps a minus
  // that its zero hours could not show.
  const long long offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text,
                "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(milliseconds), offsetMinutes < 0 ? '-' : '+',
                static_cast<int>(offset / 60), static_cast<int>(offset % 60));
  return text;
}

std::optional<std::vector<double>> numbersOf(const std::string &reply) {
  std::vector<double> numbers;
  for (std::string field : csvFields(reply, ',')) {
    field = cli::trimmed(field);
    // SCPI writes a sign before positive numbers, which from_chars takes
    // for no number.
    if (field.size() > 1 && field[0] == '+' && field[1] != '-' &&
        field[1] != '+') {
      // The test above leaves "+-5" whole, to be refused; without it the rest would read as -5.
      field.erase(0, 1);
    }
    const std::optional<double> number = readDecimal(field);
    if (!number) {
      // One bad field drops the whole reply, so "1,,2" gives none rather than two numbers that
      // would land in the wrong columns.
      return std::nullopt;
    }
    numbers.push_back(*number);
  }
  return numbers;
}

std::string numberText(double value, bool decimalComma) {
  std::string text = cli::shortestText(value);
  if (decimalComma) {
    const std::size_t point = text.find('.');
    if (point != std::string::npos) {
      text[point] = ',';
    }
  }
  return text;
}

std::vector<std::string> columnNames(const Plan &plan,
                                     const std::vector<std::size_t> &counts) {
  std::vector<std::string> columns;
  const std::vector<std::string> names = queryNames(plan);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A query without a count, or with a count of 0, still gets one plain column.
    const std::size_t count = i < counts.size() ? counts[i] : 1;
    if (count <= 1) {
      columns.push_back(names[i]);
    }
    for (std::size_t k = 1; count > 1 && k <= count; ++k) {
      columns.push_back(names[i] + " #" + std::to_string(k));
    }
  }
  return columns;
}

std::string headerLine(const Plan &plan,
                       const std::vector<std::size_t> &counts) {
  const char separator = plan.csvSeparator();
  std::string line = kLeading[0];
  for (std::size_t i = 1; i < std::size(kLeading); ++i) {
    // The std::string is needed: a char added to a const char * would move the pointer instead of
    // joining text.
    line += separator + std::string(kLeading[i]);
  }
  for (const std::string &column : columnNames(plan, counts)) {
    line += separator + csvField(column, separator);
  }
  for (const char *name : kTrailing) {
    line += separator + std::string(name);
  }
  return line;
}

std::optional<std::vector<std::size_t>>
countsInHeader(const Plan &plan, const std::string &line) {
  // Split with the plan's own separator, so a header written with another one does not match.
  std::vector<std::string> fields = csvFields(line, plan.csvSeparator());
  // A file written on Windows, or by a spreadsheet, ends its lines in CR LF.
  if (!fields.empty() && !fields.back().empty() &&
      fields.back().back() == '\r') {
    fields.back().pop_back();
  }
  constexpr std::size_t kFixed = std::size(kLeading) + std::size(kTrailing);
  // The size is tested first, which keeps both comparisons inside the fields.
  if (fields.size() < kFixed ||
      !std::equal(std::begin(kLeading), std::end(kLeading), fields.begin()) ||
      !std::equal(std::begin(kTrailing), std::end(kTrailing),
                  fields.end() - std::size(kTrailing))) {
    return std::nullopt;
  }
  std::size_t at = std::size(kLeading);
  const std::size_t end = fields.size() - std::size(kTrailing);
  std::vector<std::size_t> counts;
  // Walks the columns in the order headerLine writes them. With queries A? and B?, the columns
  // "A?", "B? #1", "B? #2" give counts 1 and 2.
  for (const std::string &name : queryNames(plan)) {
    std::size_t count = 0;
    if (at < end && fields[at] == name) {
      count = 1;
    } else {
      // The numbers must run on from 1, so a query listed twice in a row is split correctly: the
      // second " #1" ends the first group.
      while (at + count < end &&
             fields[at + count] == name + " #" + std::to_string(count + 1)) {
        ++count;
      }
      // One numbered column alone is not what the logger writes.
      if (count < 2) {
        return std::nullopt;
      }
    }
    counts.push_back(count);
    at += count;
  }
  // Columns left over belong to no query of the plan.
  if (at != end) {
    return std::nullopt;
  }
  return counts;
}

} // namespace vovidi::logger
