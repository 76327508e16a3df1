#include "tools/ExitStatus.h"

#include <iostream>
#include <new>

#include "emulator/host/HostFile.h"
#include "emulator/host/NameText.h"
#include "emulator/image/ImageLoader.h"
#include "emulator/model/PlatformFile.h"
#include "emulator/session/Session.h"
#include "tools/ToolSupport.h"
#include "tools/batch/LineInput.h"
#include "tools/scenario/ScenarioFile.h"

namespace orvik::tool {

Failure FailureOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const QuietExit &e) {
    return {e.status, ""};
  } catch (const UsageError &e) {
    return {2, e.what()};
  } catch (const emu::PlatformLoadError &e) {
    return {2, e.what()};
  } catch (const emu::HostFileError &e) {
    return {e.kind() == emu::HostFileError::Kind::BadInput ? 2 : 1, e.what()};
  } catch (const batch::InputError &e) {
    return {2, e.what()};
  } catch (const scenario::ScenarioFileError &e) {
    return {2, e.what()};
  } catch (const session::InjectTargetError &e) {
    return {2, e.what()};
  } catch (const session::SessionError &e) {
    return {1, e.what()};
  } catch (const emu::ImageLoadError &e) {
    return {1, e.what()};
  } catch (const ToolFailure &e) {
    return {1, e.what()};
  } catch (const std::bad_alloc &) {
    return {1, "out of memory", true};
  } catch (const std::exception &e) {
    return {1, e.what()};
  } catch (...) {
    return {1, "unexpected failure"};
  }
}

int ReportFailure(const Failure &failure) {
  // Control characters of a quoted value (a NUL, an escape sequence) shown escaped, the message whole.
  if (!failure.outOfMemory && !failure.message.empty())
    std::cerr << "orvik-ras: " << emu::ShownText(failure.message) << "\n";
  return failure.status;
}

}  // namespace orvik::tool
