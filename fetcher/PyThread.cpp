// Python.h names a struct member "slots", which Qt defines as a macro.
#pragma push_macro("slots")
#undef slots
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#pragma pop_macro("slots")

#include "fetcher/PyThread.h"

#include <QHostAddress>
#include <QUrl>

#include "foundation/Debug.h"

#ifndef VL_PYTHON_STDLIB
#error "VL_PYTHON_STDLIB names the standard library folder of the Python the program links"
#endif

namespace vl {
namespace {

// ---------- texts ----------

std::string Utf8Of(PyObject* aText) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(aText, &size);
  if (data != nullptr) return std::string(data, static_cast<size_t>(size));
  PyErr_Clear();
  PyObject* bytes = PyUnicode_AsEncodedString(aText, "utf-8", "backslashreplace");
  if (bytes == nullptr) {
    PyErr_Clear();
    return "?";
  }
  std::string text(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return text;
}

// str(aObject) as UTF-8; False with a Python error set when str() raised.
bool StrOf(PyObject* aObject, std::string& aText) {
  PyObject* text = PyObject_Str(aObject);
  if (text == nullptr) return false;
  aText = Utf8Of(text);
  Py_DECREF(text);
  return true;
}

// Returns a new reference that the caller must release or pass on. Bytes that are not valid UTF-8
// become U+FFFD instead of raising.
PyObject* NewText(const std::string& aText) { return PyUnicode_DecodeUTF8(aText.data(), aText.size(), "replace"); }

// ---------- the built-in modules ----------

struct TModuleState {
  // Null until Attach sets it. Python clears the module state when it creates the module, so
  // OwnerOf can tell an unattached module by the null.
  TPyThread* rOwner;
};

// A null return comes with a RuntimeError set, so a callback can simply return nullptr to raise it
// in the script.
TPyThread* OwnerOf(PyObject* aModule) {
  auto* state = static_cast<TModuleState*>(PyModule_GetState(aModule));
  if (state == nullptr || state->rOwner == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the fetcher program is not attached to this interpreter");
    return nullptr;
  }
  return state->rOwner;
}

PyObject* Zero() { return PyLong_FromLong(0); }

// One-argument callbacks: tag for the debug line, the callback to hand over.
template <void (*Call)(TPyThread&, const std::string&)>
PyObject* OneArgument(PyObject* aModule, PyObject* aArgs, const char* aFormat, const char* aTag) {
  // PyArg_ParseTuple lends this reference, so it is not released here.
  PyObject* object = nullptr;
  if (!PyArg_ParseTuple(aArgs, aFormat, &object)) return nullptr;
  TPyThread* owner = OwnerOf(aModule);
  std::string text;
  if (owner == nullptr || !StrOf(object, text)) return nullptr;
  // The password is masked before the text reaches either the debug line or the callback, so
  // neither has to mask it again.
  text = owner->Hide(std::move(text));
  DebugMsg(std::string(aTag) + text);
  Call(*owner, text);
  return Zero();
}

void DoPrintLog(TPyThread& aOwner, const std::string& aText) {
  // Closing is asked on the script's thread, without a hand-over. Only log lines are dropped this
  // way; errors and states are still handed over while the program closes.
  if (aOwner.Callbacks().Closing()) return;
  aOwner.HandOver([&] { aOwner.Callbacks().PrintLog(aText); });
}
void DoErrorMsg(TPyThread& aOwner, const std::string& aText) {
  aOwner.HandOver([&] { aOwner.Callbacks().ErrorMsg(aText); });
}
void DoFileStored(TPyThread&, const std::string&) {}

PyObject* PrintLog(PyObject* aModule, PyObject* aArgs) {
  return OneArgument<DoPrintLog>(aModule, aArgs, "O:print_log", "PrintLog---");
}
PyObject* ErrorMsg(PyObject* aModule, PyObject* aArgs) {
  return OneArgument<DoErrorMsg>(aModule, aArgs, "O:error_msg", "ErrorMsg---");
}
PyObject* FileStored(PyObject* aModule, PyObject* aArgs) {
  return OneArgument<DoFileStored>(aModule, aArgs, "O:file_stored", "FileStored---f");
}

PyObject* State(PyObject* aModule, PyObject* aArgs) {
  int state = 0;
  if (!PyArg_ParseTuple(aArgs, "i:status", &state)) return nullptr;
  TPyThread* owner = OwnerOf(aModule);
  if (owner == nullptr) return nullptr;
  DebugMsg("State---" + std::to_string(state));
  // The lambda may capture locals by reference because HandOver returns only after the call is
  // over. The same holds for the other callbacks.
  owner->HandOver([&] { owner->Callbacks().State(state); });
  return Zero();
}

PyObject* SaveUsername(PyObject* aModule, PyObject* aArgs) {
  PyObject* id = nullptr;
  PyObject* name = nullptr;
  if (!PyArg_ParseTuple(aArgs, "OO:save_username", &id, &name)) return nullptr;
  TPyThread* owner = OwnerOf(aModule);
  std::string idText, nameText;
  // The conversions run one after the other and stop at the first failure, which leaves its Python
  // error set for the script to receive.
  if (owner == nullptr || !StrOf(id, idText) || !StrOf(name, nameText)) return nullptr;
  DebugMsg("Username---u" + nameText);
  owner->HandOver([&] { owner->Callbacks().SaveUsername(idText, nameText); });
  return Zero();
}

PyObject* Open(PyObject* aModule, PyObject* aArgs, PyObject* /*aKeywords: ignored*/) {
  PyObject* url = nullptr;
  if (!PyArg_ParseTuple(aArgs, "O:open", &url)) return nullptr;
  TPyThread* owner = OwnerOf(aModule);
  std::string text;
  if (owner == nullptr || !StrOf(url, text)) return nullptr;
  DebugMsg("Webbrowser_Open---u" + text);
  // Checked before the hand-over, so a refused address never reaches OpenUrl. The script gets a
  // ValueError that it can catch.
  if (!BrowserMayOpen(text)) {
    PyErr_Format(PyExc_ValueError, "open: only https addresses are opened, not %R", url);
    return nullptr;
  }
  owner->HandOver([&] { owner->Callbacks().OpenUrl(text); });
  return Zero();
}

PyMethodDef cCallbackMethods[] = {
    {"print_log", PrintLog, METH_VARARGS, "print_log(msg) -> None"},
    {"error_msg", ErrorMsg, METH_VARARGS, "error_msg(msg) -> None"},
    {"state", State, METH_VARARGS, "state(s) -> None"},
    {"save_username", SaveUsername, METH_VARARGS, "save_username(s) -> None"},
    {"file_stored", FileStored, METH_VARARGS, "file_stored(name) -> None"},
    {nullptr, nullptr, 0, nullptr}};

// Open takes a third parameter for keywords, which PyCFunction lacks. The cast stores it in the
// table, and METH_KEYWORDS makes Python call it with all three arguments; dropping the flag would
// break the call.
PyMethodDef cBrowserMethods[] = {
    {"open", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Open)), METH_VARARGS | METH_KEYWORDS,
     "open(url, new, autoraise) -> None"},
    {nullptr, nullptr, 0, nullptr}};

// Multi-phase modules: every sub-interpreter gets its own module object with its own state.
PyModuleDef_Slot cNoSlots[] = {{0, nullptr}};

PyModuleDef cCallbackModule = {PyModuleDef_HEAD_INIT, "callback_module", "Callbacks of the fetcher program.",
                               sizeof(TModuleState), cCallbackMethods, cNoSlots, nullptr, nullptr, nullptr};
PyModuleDef cBrowserModule = {PyModuleDef_HEAD_INIT, "webbrowser", "Opens addresses in the system browser.",
                              sizeof(TModuleState), cBrowserMethods, cNoSlots, nullptr, nullptr, nullptr};

// Returning the definition instead of a finished module selects multi-phase initialization: the
// import system then creates a module object for each interpreter.
PyObject* InitCallbackModule() { return PyModuleDef_Init(&cCallbackModule); }
PyObject* InitBrowserModule() { return PyModuleDef_Init(&cBrowserModule); }

// Imports a built-in module in the current interpreter and attaches it to aOwner.
bool Attach(const char* aName, TPyThread* aOwner) {
  // Built-in modules are found before the search path is consulted, so "webbrowser" resolves to
  // ours and not to the standard library's. The import also leaves the module in sys.modules, so
  // the script's own import gets this same object with the owner set, and the reference can be
  // released here.
  PyObject* module = PyImport_ImportModule(aName);
  if (module == nullptr) return false;
  auto* state = static_cast<TModuleState*>(PyModule_GetState(module));
  if (state != nullptr) state->rOwner = aOwner;
  Py_DECREF(module);
  return state != nullptr;
}

// ---------- the runtime ----------

std::once_flag gRuntimeOnce;
// Written only inside the call_once of StartPythonRuntime and read after it, so neither this flag
// nor the error text needs a lock.
bool gRuntimeOk = false;
std::string gRuntimeError;

// Runs on whichever thread asks first. The modules must be registered before Python is
// initialized, because the table of built-in modules is read at that point. Each early return
// leaves gRuntimeOk false with a reason in gRuntimeError, and there is no second attempt in this
// process.
void InitRuntime() {
  if (PyImport_AppendInittab("callback_module", InitCallbackModule) != 0 ||
      PyImport_AppendInittab("webbrowser", InitBrowserModule) != 0) {
    gRuntimeError = "cannot register the callback modules";
    return;
  }
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.site_import = 0;
  config.write_bytecode = 0;
  config.install_signal_handlers = 0;
  // Tells Python to use exactly the list filled below. Without it Python would compute a search
  // path of its own and overwrite the list.
  config.module_search_paths_set = 1;
  PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, "velstrand-fetcher");
  for (const std::string& path : {std::string(VL_PYTHON_STDLIB), std::string(VL_PYTHON_STDLIB) + "/lib-dynload"}) {
    // A failed status, including one from setting the program name, skips the remaining paths and
    // the initialization, and is reported once at the end.
    if (PyStatus_Exception(status)) break;
    wchar_t* wide = Py_DecodeLocale(path.c_str(), nullptr);
    if (wide == nullptr) {
      gRuntimeError = "cannot decode " + path;
      PyConfig_Clear(&config);
      return;
    }
    status = PyWideStringList_Append(&config.module_search_paths, wide);
    PyMem_RawFree(wide);
  }
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) {
    gRuntimeError = std::string("Python did not start: ") + (status.err_msg ? status.err_msg : "unknown error");
    return;
  }
  // The main interpreter only hosts the workers' sub-interpreters; nobody holds its lock.
  PyEval_SaveThread();
  gRuntimeOk = true;
}

// The exception being handled as an error text and traceback lines; clears it.
void TakeException(std::string& aError, std::string& aTraceback) {
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  // Fetching transfers ownership of all three references and clears the error indicator, so the
  // calls below start without a pending error. The value may still be raw constructor arguments;
  // normalizing turns it into an exception instance.
  PyErr_Fetch(&type, &value, &trace);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &trace);
  std::string name = "Exception";
  if (PyObject* typeName = PyObject_GetAttrString(type, "__name__")) {
    name = Utf8Of(typeName);
    Py_DECREF(typeName);
  }
  std::string message;
  // An exception whose own str() raises is still reported, by its type name alone.
  if (value == nullptr || !StrOf(value, message)) PyErr_Clear();
  // ValueError("bad port") gives "ValueError: bad port"; an exception without a message, such as
  // the SystemExit raised by Abort, gives just "SystemExit".
  aError = message.empty() ? name : name + ": " + message;
  if (trace != nullptr) {
    // The chain runs from the outermost call to the place that raised, so the last line of the
    // text is the innermost one. A frame whose names cannot be read shows "?" instead of being
    // left out.
    for (auto* tb = reinterpret_cast<PyTracebackObject*>(trace); tb != nullptr; tb = tb->tb_next) {
      PyCodeObject* code = PyFrame_GetCode(tb->tb_frame);
      std::string file = "?", function = "?";
      if (code != nullptr) {
        if (PyObject* f = PyObject_GetAttrString(reinterpret_cast<PyObject*>(code), "co_filename")) {
          file = Utf8Of(f);
          Py_DECREF(f);
        }
        if (PyObject* f = PyObject_GetAttrString(reinterpret_cast<PyObject*>(code), "co_name")) {
          function = Utf8Of(f);
          Py_DECREF(f);
        }
        Py_DECREF(code);
      }
      PyErr_Clear();
      aTraceback += file + " " + std::to_string(tb->tb_lineno) + " " + function + "\n";
    }
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
}

// The order must match the parameters of start_fetcher. "N" takes over the new references, so
// nothing is released here, while "O" adds a reference of its own to the shared True and False. If
// one text could not be created, Py_BuildValue returns null with the error set.
PyObject* ArgumentTuple(const TFetchArgs& a) {
  // None needs an extra reference because "N" will consume one.
  PyObject* port = a.rPort ? PyLong_FromLong(*a.rPort) : Py_NewRef(Py_None);
  return Py_BuildValue("(NNNdNNONNNO)", NewText(a.rAccountId), NewText(a.rProtocol), NewText(a.rFolder), a.rInterval,
                       NewText(a.rServer), port, a.rUseSsl ? Py_True : Py_False, NewText(a.rUser),
                       NewText(a.rPassword), NewText(a.rSender), a.rDeleteAfterFetch ? Py_True : Py_False);
}

}  // namespace

bool BrowserMayOpen(const std::string& aUrl) {
  const QUrl url(QString::fromStdString(aUrl), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  // QHostAddress understands numeric hosts only, so the name localhost needs its own comparison.
  // Any other name yields a null address, which is not a loopback one; no name lookup takes place.
  const QString host = url.host();
  return host.compare("localhost", Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

// Secrets shorter than three characters stay visible, since masking them would garble ordinary
// text. The search resumes behind the three asterisks: with the secret "abcd", "xabcdy" matches at
// 1, becomes "x***y", and the next search starts at 4. Resuming at the match itself would never
// end for a secret that is "***".
std::string HideSecret(std::string aText, const std::string& aSecret) {
  if (aSecret.size() < 3) return aText;
  for (size_t at = aText.find(aSecret); at != std::string::npos; at = aText.find(aSecret, at + 3))
    aText.replace(at, aSecret.size(), "***");
  return aText;
}

bool StartPythonRuntime(std::string* aError) {
  std::call_once(gRuntimeOnce, InitRuntime);
  if (!gRuntimeOk && aError != nullptr) *aError = gRuntimeError;
  return gRuntimeOk;
}

TPyThread::TPyThread(TPyRun aRun, TUiQueue& aQueue, IPyCallbacks& aCallbacks, TEndedProcedure aEnded)
    : fRun(std::move(aRun)), fQueue(aQueue), fCallbacks(aCallbacks), fEnded(std::move(aEnded)) {
  // Started in the body, when the other members are constructed, because Main uses them from the
  // new thread at once.
  fThread = std::thread([this] { Main(); });
}

TPyThread::~TPyThread() {
  // The stop request has to come first, since the join lasts until the script's call has returned.
  // The guard goes with each hand-over and with the ended notice, so it is revoked before this
  // thread blocks in the join.
  Stop();
  fGuard.Revoke();
  if (fThread.joinable()) fThread.join();
}

// Must be called with the interpreter lock held. The lock is released during the wait because the
// window thread may itself need it, for example in Stop; keeping it would leave both threads
// waiting for each other. aCall therefore runs without the lock and must not touch Python objects,
// which is why the callbacks convert their arguments to std::string first.
void TPyThread::HandOver(const std::function<void()>& aCall) {
  Py_BEGIN_ALLOW_THREADS;
  fQueue.InvokeAndWait(aCall, &fGuard);
  Py_END_ALLOW_THREADS;
}

// The worker's whole life: start the runtime if needed, create a sub-interpreter, run the script
// in it, close it to outside callers, end it, then post the ended procedure. Every failure on the
// way still reaches the final post.
void TPyThread::Main() {
  std::string error;
  if (!StartPythonRuntime(&error)) {
    fError = error;
  } else {
    PyGILState_STATE gil = PyGILState_Ensure();
    // Remembered because creating and ending a sub-interpreter changes the current thread state,
    // and PyGILState_Release needs this one to be current again.
    PyThreadState* hostState = PyThreadState_Get();
    PyThreadState* state = Py_NewInterpreter();
    if (state == nullptr) {
      fError = "Could not create a new thread state";
      PyThreadState_Swap(hostState);
    } else {
      {
        // Taking the mutex while holding the interpreter lock cannot deadlock here: as long as
        // fInterp is null, InWorkerInterpreter returns without asking for the interpreter lock.
        // From here on other threads can call into the script.
        std::lock_guard lock(fMutex);
        fInterp = state->interp;
        fScriptThread = PyThread_get_thread_ident();
      }
      RunScript();
      fScriptEnded = true;
      // Nobody may enter the interpreter once it starts ending; wait for a caller inside it
      // without holding the lock it needs.
      Py_BEGIN_ALLOW_THREADS;
      {
        std::lock_guard lock(fMutex);
        fInterp = nullptr;
      }
      Py_END_ALLOW_THREADS;
      // Python aborts the process if another thread state is left in the interpreter at this
      // point. Clearing fInterp under the mutex ensures that callers in InWorkerInterpreter have
      // removed theirs. No thread state is current afterwards, hence the swap.
      Py_EndInterpreter(state);
      PyThreadState_Swap(hostState);
    }
    PyGILState_Release(gil);
  }
  fScriptEnded = true;
  // Set after the last write to the error texts and before the post, so the ended procedure finds
  // Finished() true and the texts complete.
  fFinished = true;
  fQueue.Post([this] { fEnded(*this); }, &fGuard);
}

void TPyThread::RunScript() {
  PyObject* fetcherClass = nullptr;
  PyObject* fetcher = nullptr;
  PyObject* result = nullptr;
  // The script folder goes to the end of the path, so a standard module wins over a script file of
  // the same name. Both modules are attached before the script is imported, since its import may
  // already call them. The chain stops at the first failure and leaves the Python error for the
  // report at the end.
  PyObject* path = PySys_GetObject("path");  // borrowed
  PyObject* folder = NewText(fRun.rScriptDir);
  bool ok = path != nullptr && folder != nullptr && PyList_Append(path, folder) == 0 &&
            Attach("callback_module", this) && Attach("webbrowser", this);
  Py_XDECREF(folder);
  if (ok) {
    PyObject* module = PyImport_ImportModule(fRun.rModule.c_str());
    if (module != nullptr) {
      fetcherClass = PyObject_GetAttrString(module, "Fetcher");
      Py_DECREF(module);
    }
  }
  if (fetcherClass != nullptr) {
    PyObject* options = PyDict_New();
    for (const auto& [key, value] : fRun.rOptions) {
      PyObject* text = NewText(value);
      if (text == nullptr || PyDict_SetItemString(options, key.c_str(), text) != 0) ok = false;
      Py_XDECREF(text);
    }
    PyObject* args = Py_BuildValue("(N)", NewText(fRun.rHome));
    // The dictionary takes over the reference to options, so options is not released separately.
    PyObject* keywords = Py_BuildValue("{sN}", "options", options);
    if (ok && args != nullptr && keywords != nullptr) fetcher = PyObject_Call(fetcherClass, args, keywords);
    Py_XDECREF(args);
    Py_XDECREF(keywords);
  }
  PyObject* mainDict = PyModule_GetDict(PyImport_AddModule("__main__"));  // borrowed
  // The fetcher is bound before fStopAsked is read, while Stop sets the flag before it looks for
  // the fetcher. Whichever thread comes first, a stop is noticed: either this test sees the flag
  // or stop_all finds the object. Swapping the two steps on either side would open a gap in which
  // a stop is lost.
  if (fetcher != nullptr && PyDict_SetItemString(mainDict, "fetcher", fetcher) == 0 && !fStopAsked) {
    PyObject* method = PyObject_GetAttrString(fetcher, "start_fetcher");
    PyObject* args = method != nullptr ? ArgumentTuple(fRun.rArgs) : nullptr;
    if (args != nullptr) result = PyObject_Call(method, args, nullptr);
    Py_XDECREF(args);
    Py_XDECREF(method);
  } else if (fetcher != nullptr && !PyErr_Occurred()) {
    result = Py_NewRef(Py_None);  // stopped before it began
  }
  // Any failure above arrives here as a null result. An exception may quote the arguments it was
  // given, so the password is masked in both texts before they can be read outside.
  if (result == nullptr) {
    TakeException(fError, fTraceback);
    if (fError.empty()) fError = "the fetching script failed";
    fError = Hide(fError);
    fTraceback = Hide(fTraceback);
  }
  Py_XDECREF(result);
  Py_XDECREF(fetcher);
  Py_XDECREF(fetcherClass);
  // Drops the binding of fetcher while the interpreter is still whole. A Stop that arrives after
  // this finds no fetcher and calls nothing.
  PyDict_Clear(mainDict);
}

// The mutex is held for the whole call, so Main cannot end the interpreter underneath it. The
// calling thread gets a temporary thread state, since a thread state belongs to one interpreter;
// PyEval_RestoreThread also waits for the interpreter lock, and deleting the state releases it.
// aCall must not come back here on the same thread, because the mutex is not recursive.
bool TPyThread::InWorkerInterpreter(const std::function<void()>& aCall) {
  std::lock_guard lock(fMutex);
  if (fInterp == nullptr || !StartPythonRuntime()) return false;
  PyThreadState* state = PyThreadState_New(static_cast<PyInterpreterState*>(fInterp));
  PyEval_RestoreThread(state);
  aCall();
  PyThreadState_Clear(state);
  PyThreadState_DeleteCurrent();
  return true;
}

namespace {

// Needs the interpreter lock and takes over aArgs, releasing it even when there is no fetcher to
// call. An exception from the method is written to the debug log and cleared, so the caller learns
// nothing of it and the borrowed thread state is left without an error.
void CallFetcher(const char* aMethod, PyObject* aArgs) {
  PyObject* mainDict = PyModule_GetDict(PyImport_AddModule("__main__"));
  PyObject* fetcher = PyDict_GetItemString(mainDict, "fetcher");  // borrowed
  if (fetcher != nullptr) {
    PyObject* method = PyObject_GetAttrString(fetcher, aMethod);
    PyObject* result = method != nullptr ? PyObject_Call(method, aArgs, nullptr) : nullptr;
    if (result == nullptr) {
      std::string error, trace;
      TakeException(error, trace);
      DebugMsg(std::string("fetcher.") + aMethod + " failed: " + error);
    }
    Py_XDECREF(result);
    Py_XDECREF(method);
  }
  Py_XDECREF(aArgs);
  PyErr_Clear();
}

}  // namespace

void TPyThread::Stop() {
  // Set even when no interpreter exists yet; RunScript then skips start_fetcher.
  fStopAsked = true;
  InWorkerInterpreter([] { CallFetcher("stop_all", PyTuple_New(0)); });
}

void TPyThread::DisconnectAccount(const std::string& aId) {
  // The arguments are built inside the call because creating Python objects needs the interpreter
  // lock, which is held only there.
  InWorkerInterpreter([&] { CallFetcher("disconnect_account", Py_BuildValue("(N)", NewText(aId))); });
}

void TPyThread::Abort() {
  fStopAsked = true;
  // Python looks up the thread id among the threads of the current interpreter, so this must run
  // inside the worker's own. fScriptThread is read under the mutex that InWorkerInterpreter holds.
  InWorkerInterpreter([this] { PyThreadState_SetAsyncExc(fScriptThread, PyExc_SystemExit); });
}

}  // namespace vl
