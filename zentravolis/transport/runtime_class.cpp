/*
 * Answers at run time whether an object is of a given class or descends from it, by following
 * class records from the object's own up through their base functions.
 */
#include "transport/runtime_class.h"

#include <cstring>

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  // Records are compared by address, and CObject's null base function ends the walk.
  for (const CRuntimeClass* c = this; c; c = c->m_pfnGetBaseClass ? c->m_pfnGetBaseClass() : nullptr)
    if (c == base) return TRUE;
  return FALSE;
}

const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xffff, nullptr, nullptr};

CRuntimeClass* CObject::_GetBaseClass() { return nullptr; }
CRuntimeClass* CObject::GetRuntimeClass() const {
  return const_cast<CRuntimeClass*>(&classCObject);
}
CObject::~CObject() = default;
void CObject::Serialize(CArchive&) {}
void CObject::AssertValid() const {}
void CObject::Dump(CDumpContext&) const {}

BOOL CObject::IsKindOf(const CRuntimeClass* cls) const {
  return GetRuntimeClass()->IsDerivedFrom(cls);
}
