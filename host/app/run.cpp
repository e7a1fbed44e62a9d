/*
 * Assembles the application and runs it to its end. Kept work first goes back into the recovery
 * session; then the builder gets its plug-ins and command handler, the context is built on its own
 * thread, and the backend is wrapped so that the end of a web process reaches the session.
 * Commands and ended web processes act on that one session, and the mirror is synced after both.
 */
#include "app/run.hpp"

#include "app/seams.hpp"
#include "core/base/fatal.hpp"
#include "core/command_names.hpp"
#include "core/files/file_commands.hpp"
#include "core/plugins/dialog_plugin.hpp"
#include "core/plugins/opener_plugin.hpp"
#include "core/recovery/memory_limit.hpp"
#include "core/recovery/recovery_commands.hpp"
#include "core/recovery/web_process_watch.hpp"
#include "core/shell/app_config.hpp"
#include "core/shell/application.hpp"
#include "core/shell/context.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/supervisor/work_mirror.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace folvane {
namespace {

// The error text for a failed thread start spells out 8MiB, so the two must change together.
constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

// The user's work kept outside the web process, for the life of the program.
recovery::Session recovery_session;

// The same work, sent on to the supervisor, which outlives this process.
supervisor::WorkMirror& work_mirror() {
  // Built at the first call, which comes from resume_kept_work, so the hand-off is not read during
  // static initialisation.
  static supervisor::WorkMirror mirror(supervisor::handoff().channel.get());
  return mirror;
}

// A restarted application begins with the work the one before it kept.
void resume_kept_work() {
  supervisor::Handoff& handoff = supervisor::handoff();
  if (handoff.kept != nullptr) {
    work_mirror().resume(*handoff.kept, handoff.stops_in_a_row, recovery_session);
    handoff.kept = nullptr;
  } else if (handoff.work_lost) {
    recovery_session.tell_work_lost(handoff.stops_in_a_row);
  }
  // Runs on a plain first start too, so the mirror has the session's state before the first
  // command arrives.
  work_mirror().sync(recovery_session);
}

// File commands are tried first, then the session. When neither knows the command, false comes
// back with respond unused, which leaves the next handler free to answer.
bool handle_own_command(const shell::Call& call, const shell::Responder& respond) {
  std::optional<ipc::Result> result = handle_file_command(call.command, call.payload);
  if (!result) {
    result = recovery_session.handle(call.command, call.payload);
    if (result) {
      // Comes before respond, so the page hears back only after the mirror has been given the
      // change.
      work_mirror().sync(recovery_session);
    }
  }
  if (!result) {
    return false;
  }
  respond(std::move(*result));
  return true;
}

struct ContextJob {
  std::unique_ptr<shell::Context> context;
  bool failed = false;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "context");
  // An exception leaving a thread's start function would end the process through std::terminate.
  // It is reported here, while the current thread is still the one named "context".
  try {
    seams::before_context();
    job->context = std::make_unique<shell::Context>(shell::generate_context(commands::all));
  } catch (const std::exception& error) {
    report_fatal(error.what());
    job->failed = true;
  }
  return nullptr;
}

// The context is built on a short-lived thread with a large stack, and the
// main thread waits for it.
shell::Context generate_context_on_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_thread_stack);
  ContextJob job;
  pthread_t thread;
  int error = seams::thread_start_error();
  // A forced error skips pthread_create and then takes the same path as a real one, which
  // pthread_create returns instead of setting errno.
  if (error == 0) {
    error = pthread_create(&thread, &attributes, build_context, &job);
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    fatal("unable to create thread with 8MiB stack: " + os_error_text(error));
  }
  // The thread writes into job on this stack, so this function must not return or read job before
  // the join.
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fputs("the generated context failed during its creation\n", stderr);
    std::_Exit(fatal_exit_status);
  }
  return std::move(*job.context);
}

} // namespace

void run() {
  resume_kept_work();
  shell::Builder builder;
  builder.plugin(plugins::make_dialog_plugin(seams::scripted_dialogs()));
  builder.plugin(plugins::make_opener_plugin());
  builder.invoke_handler([](const shell::Call& call, const shell::Responder& respond) {
    return handle_own_command(call, respond) ||
           seams::handle_test_command(call, respond, recovery_session);
  });
  builder.byte_sink(commands::write_file.name, stage_write);
  shell::Context context = generate_context_on_thread();

  platform::BackendOptions options{
      std::string(config::scheme),
      static_cast<unsigned>(memory_limit::current_web_process_limit_mib())};
  auto backend = watch_web_processes(
      platform::make_backend(options), [](const std::string&, bool over_memory_limit) {
        const recovery::Reload reload = recovery_session.on_web_process_ended(over_memory_limit);
        work_mirror().sync(recovery_session);
        return platform::PageReload{reload.after, reload.notice};
      });
  auto app = builder.build(std::move(context), std::move(backend));
  if (!app) {
    fatal("error while running the application: " + app.error());
  }
  int status = (*app)->run([](shell::RunEvent) {});
  // std::exit does not unwind run(), so locals such as app are not destroyed, while static objects
  // such as the session are.
  std::exit(status);
}

} // namespace folvane
