'use client';

import { createContext, useContext, useMemo, useState, type ReactNode } from 'react';

export interface SidebarState {
  isOpen: boolean;
  isExpanded: boolean;
  setIsOpen: (open: boolean) => void;
  setIsExpanded: (expanded: boolean) => void;
}

const SidebarContext = createContext<SidebarState | null>(null);

export function SidebarProvider({ children }: { children: ReactNode }) {
  const [isOpen, setIsOpen] = useState(false);
  const [isExpanded, setIsExpanded] = useState(true);
  const value = useMemo(() => ({ isOpen, isExpanded, setIsOpen, setIsExpanded }), [isOpen, isExpanded]);
  return <SidebarContext.Provider value={value}>{children}</SidebarContext.Provider>;
}

export function useSidebar(): SidebarState {
  const value = useContext(SidebarContext);
  if (!value) throw new Error('useSidebar must be used within SidebarProvider');
  return value;
}
