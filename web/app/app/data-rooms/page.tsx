'use client';

import { useEffect, useRef, useState } from 'react';
import {
  ChevronRight,
  Clock,
  File,
  FileSpreadsheet,
  FileText,
  FolderOpen,
  MoreVertical,
  RefreshCw,
  Table,
  Trash2,
  Upload,
} from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Card } from '@/components/ui/card';
import {
  CONNECT_DELAY_MS,
  SAMPLE_ROOM,
  SYNC_DELAY_MS,
  formatFileSize,
  formatSyncTime,
  roomProcessed,
  roomRecords,
  simulatedRoom,
  syncedRoom,
  type DataRoom,
  type DataRoomFile,
} from '@/lib/data-rooms';
import { cn } from '@/lib/utils';

const STATUS_BADGE = {
  ready: { variant: 'success', text: 'Ready' },
  syncing: { variant: 'warning', text: 'Syncing...' },
  error: { variant: 'error', text: 'Error' },
} as const;

const FILE_PILL: Record<string, { text: string; tone: string }> = {
  processed: { text: 'Processed', tone: 'bg-emerald-500/10 text-emerald-400' },
  pending: { text: 'Pending', tone: 'bg-amber-500/10 text-amber-400' },
  error: { text: 'Error', tone: 'bg-red-500/10 text-red-400' },
};

function TypeIcon({ type }: { type: string }) {
  if (type === 'pdf') return <FileText className="w-4 h-4 text-red-400" aria-hidden="true" data-type-icon="pdf" />;
  if (type === 'csv') return <Table className="w-4 h-4 text-emerald-400" aria-hidden="true" data-type-icon="csv" />;
  if (type === 'xlsx') return <FileSpreadsheet className="w-4 h-4 text-blue-400" aria-hidden="true" data-type-icon="xlsx" />;
  return <File className="w-4 h-4 text-white/40" aria-hidden="true" data-type-icon="other" />;
}

/** Adds simulated rooms: one after 1.5 s, ready 3 s later. Timers end with the page. */
function useDataRooms() {
  const [rooms, setRooms] = useState<DataRoom[]>([SAMPLE_ROOM]);
  const [connecting, setConnecting] = useState(false);
  const timers = useRef(new Set<number>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) window.clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const later = (ms: number, action: () => void) => {
    const timer = window.setTimeout(() => {
      timers.current.delete(timer);
      action();
    }, ms);
    timers.current.add(timer);
  };

  const connect = () => {
    setConnecting(true);
    later(CONNECT_DELAY_MS, () => {
      const room = simulatedRoom();
      setRooms((current) => [...current, room]);
      setConnecting(false);
      // Only the room itself changes: a room removed meanwhile stays removed.
      later(SYNC_DELAY_MS, () =>
        setRooms((current) => current.map((entry) => (entry.id === room.id ? syncedRoom(entry) : entry))),
      );
    });
  };

  const remove = (id: string) => setRooms((current) => current.filter((room) => room.id !== id));

  return { rooms, connecting, connect, remove };
}

function FilesPanel({ room }: { room: DataRoom }) {
  const badge = STATUS_BADGE[room.status] ?? STATUS_BADGE.error;
  return (
    <section className="mt-6 border border-white/[0.06]" data-testid="files-panel">
      <div className="flex items-center gap-3 px-4 py-3 border-b border-white/[0.06]">
        <h2 className="text-sm font-semibold text-white">{`${room.name} - Files`}</h2>
        <Badge variant={badge.variant}>{badge.text}</Badge>
      </div>
      <table className="data-table w-full">
        <thead>
          <tr>
            <th>File</th>
            <th>Type</th>
            <th className="text-right">Size</th>
            <th className="text-right">Records</th>
            <th className="text-center">Status</th>
          </tr>
        </thead>
        <tbody>
          {room.files.map((entry: DataRoomFile) => {
            const pill = FILE_PILL[entry.status] ?? FILE_PILL.error;
            return (
              <tr key={entry.id} data-file={entry.name}>
                <td>
                  <span className="flex items-center gap-2">
                    <span className="w-7 h-7 flex items-center justify-center bg-white/[0.03]">
                      <TypeIcon type={entry.type} />
                    </span>
                    {entry.name}
                  </span>
                </td>
                <td>{entry.type.toUpperCase()}</td>
                <td className="text-right">{formatFileSize(entry.size)}</td>
                <td className="text-right">{entry.records === 0 ? '—' : entry.records.toLocaleString()}</td>
                <td className="text-center">
                  <span className={cn('px-2 py-0.5 rounded-full text-[10px]', pill.tone)}>{pill.text}</span>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </section>
  );
}

export default function DataRoomsPage() {
  const { rooms, connecting, connect, remove } = useDataRooms();
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [menuId, setMenuId] = useState<string | null>(null);
  const selected = rooms.find((room) => room.id === selectedId) ?? null;
  const totalFiles = rooms.reduce((sum, room) => sum + room.files.length, 0);
  const totalRecords = rooms.reduce((sum, room) => sum + roomRecords(room), 0);

  return (
    <div className="p-8">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold text-white">Data Rooms</h1>
          <p className="mt-1 text-sm text-white/50">Manage your secure local data environments.</p>
        </div>
        <Button variant="primary" onClick={connect} disabled={connecting} data-testid="connect-head">
          {connecting ? (
            <>
              <RefreshCw className="w-3.5 h-3.5 animate-spin" aria-hidden="true" />
              Connecting...
            </>
          ) : (
            <>
              <Upload className="w-3.5 h-3.5" aria-hidden="true" />
              Connect Local Folder
            </>
          )}
        </Button>
      </div>

      {rooms.length > 0 && (
        <div className="mt-6 grid grid-cols-3 gap-4" data-testid="room-tiles">
          {[
            { label: 'Data Rooms', value: String(rooms.length) },
            { label: 'Total Files', value: String(totalFiles) },
            { label: 'Total Records', value: totalRecords.toLocaleString() },
          ].map((tile) => (
            <div key={tile.label} className="p-4 border border-white/[0.06]" data-tile={tile.label}>
              <div className="text-[10px] uppercase tracking-wider text-white/40">{tile.label}</div>
              <div className="mt-1 text-xl font-mono text-white">{tile.value}</div>
            </div>
          ))}
        </div>
      )}

      {rooms.length === 0 ? (
        <Card className="mt-6 flex flex-col items-center text-center py-12">
          <FolderOpen className="w-12 h-12 text-white/20" aria-hidden="true" />
          <h2 className="mt-4 text-lg font-semibold text-white">No Data Rooms Connected</h2>
          <p className="mt-2 max-w-md text-sm text-white/50">
            Connect a local folder to begin processing PDF invoices and ledger entries securely.
          </p>
          <Button variant="primary" size="lg" className="mt-6" onClick={connect}>
            Connect Local Folder
          </Button>
        </Card>
      ) : (
        <div className="mt-6 flex flex-col gap-3">
          {rooms.map((room) => {
            const isSelected = room.id === selectedId;
            return (
              <div
                key={room.id}
                data-testid="room-card"
                data-room={room.id}
                onClick={() => setSelectedId(isSelected ? null : room.id)}
                className={cn(
                  'relative flex items-center gap-4 p-4 border cursor-pointer',
                  isSelected ? 'border-accent bg-accent/[0.06]' : 'border-white/[0.06] hover:border-white/[0.14]',
                )}
              >
                {/* The card takes a click anywhere; this button is its keyboard way in (Enter and
                    Space click it, and the click reaches the card's handler). */}
                <button
                  type="button"
                  aria-pressed={isSelected}
                  data-testid="room-select"
                  className="flex-1 min-w-0 flex items-center gap-4 text-left focus-visible:outline focus-visible:outline-1 focus-visible:outline-accent"
                >
                  <span className="w-10 h-10 flex-shrink-0 flex items-center justify-center bg-accent/10 text-accent">
                    <FolderOpen className="w-5 h-5" aria-hidden="true" />
                  </span>
                  <span className="flex-1 min-w-0">
                    <span className="flex items-center gap-2 text-sm font-semibold text-white">
                      {room.name}
                      {room.status === 'syncing' && (
                        <RefreshCw className="w-3.5 h-3.5 text-amber-500 animate-spin" aria-label="Syncing" />
                      )}
                    </span>
                    <span className="block text-[11px] font-mono text-white/40 truncate">{room.path}</span>
                  </span>
                </button>
                <dl className="hidden sm:grid grid-cols-3 gap-6 text-center">
                  <div>
                    <dt className="text-[10px] uppercase text-white/30">Files</dt>
                    <dd className="font-mono text-sm text-white">{room.files.length}</dd>
                  </div>
                  <div>
                    <dt className="text-[10px] uppercase text-white/30">Records</dt>
                    <dd className="font-mono text-sm text-white">{roomRecords(room).toLocaleString()}</dd>
                  </div>
                  <div>
                    <dt className="text-[10px] uppercase text-white/30">Processed</dt>
                    <dd className="font-mono text-sm text-emerald-400">{`${roomProcessed(room)}/${room.files.length}`}</dd>
                  </div>
                </dl>
                <span className="flex items-center gap-1 text-[11px] text-white/40">
                  <Clock className="w-3.5 h-3.5" aria-hidden="true" />
                  {formatSyncTime(room.lastSync)}
                </span>
                <button
                  type="button"
                  aria-label="Room menu"
                  aria-expanded={menuId === room.id}
                  onClick={(event) => {
                    event.stopPropagation();
                    setMenuId(menuId === room.id ? null : room.id);
                  }}
                  className="w-7 h-7 flex items-center justify-center text-white/40 hover:text-white"
                >
                  <MoreVertical className="w-4 h-4" />
                </button>
                <ChevronRight
                  className={cn('w-4 h-4 text-white/30 transition-transform', isSelected && 'rotate-90')}
                  aria-hidden="true"
                />
                {menuId === room.id && (
                  <>
                    <div
                      className="fixed inset-0 z-40"
                      onClick={(event) => {
                        event.stopPropagation();
                        setMenuId(null);
                      }}
                    />
                    <div
                      className="absolute right-10 top-12 z-50 w-32 border border-white/[0.1] bg-obsidian py-1"
                      onClick={(event) => event.stopPropagation()}
                    >
                      <button
                        type="button"
                        onClick={() => {
                          remove(room.id);
                          if (selectedId === room.id) setSelectedId(null);
                          setMenuId(null);
                        }}
                        className="w-full flex items-center gap-2 px-3 py-1.5 text-xs text-red-400 hover:bg-white/[0.04]"
                      >
                        <Trash2 className="w-3.5 h-3.5" aria-hidden="true" />
                        Remove
                      </button>
                    </div>
                  </>
                )}
              </div>
            );
          })}
        </div>
      )}

      {selected && <FilesPanel room={selected} />}
    </div>
  );
}
