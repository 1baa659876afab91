#pragma once

namespace platform {

// The application object: ends the program from inside a callback.
class Application {
 public:
  virtual ~Application() = default;
  // Asks the program to end; the run loop stops after the current callback.
  virtual void terminate() = 0;
  virtual bool terminated() const = 0;
};

}  // namespace platform
