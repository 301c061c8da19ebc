// The two databases a report reads, behind one way of running a statement
// and walking its rows one at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report_sql.h"

namespace zvreport {

class Row {
 public:
  virtual ~Row() = default;
  virtual bool Null(int column) const = 0;
  // The bytes as stored (GBK in a station's file).
  virtual std::string Raw(int column) const = 0;
  // The text to show, in UTF-8.
  virtual std::string Shown(int column) const = 0;
  long long Int(int column) const;
};

class Database {
 public:
  virtual ~Database() = default;
  virtual Dialect dialect() const = 0;
  // Runs `sql` in one snapshot of the data with `params` bound in order;
  // `row` sees each row as it comes and may stop the walk by returning
  // false. False with a one-line reason.
  virtual bool Each(const std::string& sql, const std::vector<std::string>& params,
                    const std::function<bool(const Row&)>& row, std::string& error) = 0;
};

std::unique_ptr<Database> OpenSqlite(const std::string& file, std::string& error);
std::unique_ptr<Database> OpenPostgres(const std::string& conninfo, std::string& error);

}  // namespace zvreport
