// Shows the logger at work: tagged records to standard output and to an xz log file.
#include <filesystem>
#include <iostream>
#include <string>

#include "jotlog/jotlog.h"
#include "jotlog/log_file.h"

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "run/logs";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/demo.log.xz";

  jotlog::Logger root;
  root.With("c1", "lm");
  // Clone moves the pending c1 field into the context of log, so its records begin {"c1":"lm",
  // while root is back to a bare brace.
  jotlog::Logger log = root.Clone();

  jotlog::SetOutput(&std::cout);
  log.With("fun", "main").With("log_file", path).Info("process start");

  jotlog::LogFile file;
  std::string error;
  if (!file.Open(path, true, &error)) {
    log.With("fun", "main").With("error", error).Error("open log file fail");
    return 1;
  }
  jotlog::SetOutput(file.stream());
  log.With("c2", "demo");
  // component gets c1 and c2 as context; log loses the pending c2 here, so its closing record has
  // only c1 as context.
  jotlog::Logger component = log.Clone();
  for (int i = 0; i < 3; ++i) component.With("fun", "Tick").With("n", i).Info("tick");
  component.With("fun", "Config").With("db_password", jotlog::Secret("not shown")).Warning("secrets are masked");
  // Detached before Close, because the process-wide output holds a raw pointer to the file's
  // stream.
  jotlog::SetOutput(nullptr);
  file.Close();

  jotlog::SetOutput(&std::cout);
  // Three ticks and one warning make 4.
  log.With("fun", "main").With("records", 4).Info("wrote compressed records");
  jotlog::SetOutput(nullptr);
  return 0;
}
