'use client';

import { useEffect, useRef, useState } from 'react';
import { useRouter } from 'next/navigation';
import { Bell, CheckCircle, Info } from 'lucide-react';

const NOTIFICATIONS = [
  {
    icon: CheckCircle,
    tone: 'text-signal-500 bg-signal-500/10',
    title: 'System Operational',
    text: 'All MORV systems are online. Engine v2.5 active.',
    time: 'Just now',
  },
  {
    icon: Info,
    tone: 'text-accent bg-accent/10',
    title: 'Welcome to MORV',
    text: 'Create your first audit to begin evidence ingestion.',
    time: '2 hours ago',
  },
];

export function NotificationsMenu() {
  const router = useRouter();
  const [open, setOpen] = useState(false);
  const [unread, setUnread] = useState(true);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (menu.current && !menu.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  return (
    <div className="relative shrink-0" ref={menu}>
      <button
        type="button"
        aria-label="Notifications"
        aria-expanded={open}
        onClick={() => {
          setOpen(!open);
          setUnread(false);
        }}
        className="relative w-9 h-9 flex items-center justify-center text-white/50 hover:text-white"
      >
        <Bell className="w-4 h-4" />
        {unread && <span data-testid="unread-marker" className="absolute top-1.5 right-1.5 w-2 h-2 bg-accent" />}
      </button>
      {open && (
        <div className="absolute right-0 top-full mt-2 w-80 z-50 border border-white/[0.1] bg-obsidian shadow-2xl">
          <div className="flex items-center justify-between px-4 py-3 border-b border-white/[0.06]">
            <span className="text-xs font-semibold text-white">Notifications</span>
            <button type="button" className="text-[10px] uppercase tracking-wider text-white/40 hover:text-white">
              Clear
            </button>
          </div>
          <ul>
            {NOTIFICATIONS.map(({ icon: Icon, tone, title, text, time }) => (
              <li key={title} className="flex gap-3 px-4 py-3 border-b border-white/[0.04]">
                <span className={`w-7 h-7 shrink-0 flex items-center justify-center ${tone}`}>
                  <Icon className="w-3.5 h-3.5" aria-hidden="true" />
                </span>
                <span className="min-w-0">
                  <span className="block text-xs font-medium text-white">{title}</span>
                  <span className="block text-[11px] text-white/50">{text}</span>
                  <span className="block mt-1 text-[10px] text-white/30">{time}</span>
                </span>
              </li>
            ))}
          </ul>
          <button
            type="button"
            onClick={() => {
              setOpen(false);
              router.push('/app/activity');
            }}
            className="w-full px-4 py-2.5 text-[11px] uppercase tracking-wider text-accent hover:bg-white/[0.03]"
          >
            View all activity
          </button>
        </div>
      )}
    </div>
  );
}
