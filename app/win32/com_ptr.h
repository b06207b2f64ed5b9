// One reference to a component object, released when it goes.
#ifndef KARVE_APP_WIN32_COM_PTR_H_
#define KARVE_APP_WIN32_COM_PTR_H_

namespace karve::win32 {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (m_p != nullptr) m_p->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** operator&() { return &m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace karve::win32

#endif  // KARVE_APP_WIN32_COM_PTR_H_
