// The framework's root class and run-time class record, kept to what the
// serial-port class needs: its class name and base are queryable at run time.
#pragma once

#include "platform/zv_api.h"
#include "platform/win32_types.h"

class CObject;
class CArchive;
class CDumpContext;

struct ZV_API CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  unsigned int m_wSchema;  // 0xFFFF: no serialisation support
  CObject* (*m_pfnCreateObject)();  // null: no dynamic creation
  CRuntimeClass* (*m_pfnGetBaseClass)();

  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

class ZV_API CObject {
 public:
  virtual CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject();
  virtual void Serialize(CArchive& ar);
  virtual void AssertValid() const;
  virtual void Dump(CDumpContext& dc) const;

  BOOL IsKindOf(const CRuntimeClass* cls) const;
  static CRuntimeClass* _GetBaseClass();
  static const CRuntimeClass classCObject;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};
