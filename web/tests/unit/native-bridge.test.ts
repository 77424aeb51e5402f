import { beforeEach, describe, expect, it, vi } from 'vitest';
import { NativeBridge, type NativeFileMetadata } from '@/lib/native-bridge';

const file: NativeFileMetadata = { id: 'a', name: 'a', path: 'a', size: 1, hash: null, modifiedAt: null };

function installShell() {
  const shell = {
    invoke: vi.fn(async (_cmd: string, _args: unknown): Promise<unknown> => ({ ok: true })),
    listen: vi.fn(async (_event: string, _handler: (event: { payload: unknown }) => void) => () => {}),
    window: {},
  };
  (window as unknown as Record<string, unknown>).__MORV_SHELL__ = shell;
  return shell;
}

describe('outside the desktop window', () => {
  it.each([
    ['getGpuInfo', () => NativeBridge.getGpuInfo(), 'get_gpu_info'],
    ['scanLocalFolder', () => NativeBridge.scanLocalFolder('/tmp'), 'scan_local_folder'],
    ['reconcile', () => NativeBridge.reconcile([], []), 'native_reconcile'],
    ['readFileBytes', () => NativeBridge.readFileBytes('/tmp/a', 0, 1), 'read_file_bytes'],
  ])('%s rejects with the desktop-only error', async (_name, call, command) => {
    expect(NativeBridge.isAvailable()).toBe(false);
    await expect(call()).rejects.toThrow(new Error(`Native command "${command}" is only available in the desktop app.`));
  });

  it('listens to nothing', async () => {
    const callback = vi.fn();
    const stop = await NativeBridge.onReconcileProgress(callback);
    expect(typeof stop).toBe('function');
    stop();
    expect(callback).not.toHaveBeenCalled();
  });
});

describe('inside the desktop window', () => {
  let shell: ReturnType<typeof installShell>;
  beforeEach(() => {
    shell = installShell();
  });

  it('sends the arguments with their keys and passes the result on', async () => {
    expect(NativeBridge.isAvailable()).toBe(true);
    shell.invoke.mockResolvedValueOnce({ adapter: 'SwiftShader', available: true, backend: 'Vulkan' });
    expect(await NativeBridge.getGpuInfo()).toEqual({ adapter: 'SwiftShader', available: true, backend: 'Vulkan' });
    await NativeBridge.scanLocalFolder('/data');
    await NativeBridge.scanLocalFolder('/data', false);
    await NativeBridge.reconcile([file], []);
    await NativeBridge.readFileBytes('/f', 8, 16);
    expect(shell.invoke.mock.calls).toEqual([
      ['get_gpu_info', {}],
      ['scan_local_folder', { path: '/data', computeHashes: true }],
      ['scan_local_folder', { path: '/data', computeHashes: false }],
      ['native_reconcile', { sourceFiles: [file], targetFiles: [] }],
      ['read_file_bytes', { path: '/f', offset: 8, length: 16 }],
    ]);
  });

  it('loads the shell module again on the next call after a failed load', async () => {
    // The first load of the shell module fails, as a chunk that does not arrive would.
    let failNext = true;
    vi.resetModules();
    vi.doMock('@/lib/shell', async (importOriginal) => {
      if (failNext) {
        failNext = false;
        throw new Error('Loading chunk failed');
      }
      return importOriginal();
    });
    const { NativeBridge: fresh } = await import('@/lib/native-bridge');
    await expect(fresh.getGpuInfo()).rejects.toBeInstanceOf(Error);
    shell.invoke.mockResolvedValueOnce({ adapter: 'None', available: false, backend: 'CPU (parallel pool)' });
    expect(await fresh.getGpuInfo()).toEqual({ adapter: 'None', available: false, backend: 'CPU (parallel pool)' });
    expect(shell.invoke).toHaveBeenCalledTimes(1);
    vi.doUnmock('@/lib/shell');
  });

  it("rejects with the shell's plain text", async () => {
    shell.invoke.mockRejectedValueOnce('Command get_gpu_info not found');
    await expect(NativeBridge.getGpuInfo()).rejects.toBe('Command get_gpu_info not found');
  });

  it.each([
    ['a negative offset', -1, 1],
    ['a fractional length', 0, 1.5],
    ['an offset past 2^53', 2 ** 53, 1],
    ['NaN', Number.NaN, 1],
  ])('refuses %s before the shell is asked', async (_label, offset, length) => {
    await expect(NativeBridge.readFileBytes('/f', offset, length)).rejects.toMatch(/^invalid args `(offset|length)` for command `read_file_bytes`/);
    expect(shell.invoke).not.toHaveBeenCalled();
  });

  it('hands each progress payload to the callback', async () => {
    const callback = vi.fn();
    const stop = vi.fn();
    shell.listen.mockResolvedValueOnce(stop);
    expect(await NativeBridge.onReconcileProgress(callback)).toBe(stop);
    expect(shell.listen.mock.calls[0][0]).toBe('morv://reconcile-progress');
    shell.listen.mock.calls[0][1]({ payload: { phase: 'L0_BLOOM' } });
    expect(callback).toHaveBeenCalledWith({ phase: 'L0_BLOOM' });
  });
});
