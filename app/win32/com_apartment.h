// The component services, held for the length of one call that needs them.
#ifndef KARVE_APP_WIN32_COM_APARTMENT_H_
#define KARVE_APP_WIN32_COM_APARTMENT_H_

namespace karve::win32 {

// Holds the component services in single-threaded mode for one chooser.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool m_ok;
};

}  // namespace karve::win32

#endif  // KARVE_APP_WIN32_COM_APARTMENT_H_
