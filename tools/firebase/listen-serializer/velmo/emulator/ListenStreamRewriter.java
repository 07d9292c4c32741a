package velmo.emulator;

import jdk.internal.org.objectweb.asm.ClassReader;
import jdk.internal.org.objectweb.asm.ClassVisitor;
import jdk.internal.org.objectweb.asm.ClassWriter;
import jdk.internal.org.objectweb.asm.MethodVisitor;
import jdk.internal.org.objectweb.asm.Opcodes;

/**
 * Rewrites the listen stream's factory method
 * create(context, streamId, converters, manager, responseObserver, experimentalMode)
 * so that it first replaces responseObserver (local 4) by a SerializedStreamObserver.
 */
final class ListenStreamRewriter {
    private static final String OBSERVER = "io/grpc/stub/StreamObserver";
    private static final int OBSERVER_SLOT = 4;

    private ListenStreamRewriter() {}

    static byte[] rewrite(byte[] classBytes) {
        ClassReader reader = new ClassReader(classBytes);
        ClassWriter writer = new ClassWriter(reader, ClassWriter.COMPUTE_MAXS);
        boolean[] rewritten = {false};
        reader.accept(new ClassVisitor(Opcodes.ASM8, writer) {
            @Override
            public MethodVisitor visitMethod(int access, String name, String descriptor, String signature, String[] exceptions) {
                MethodVisitor method = super.visitMethod(access, name, descriptor, signature, exceptions);
                if (!name.equals("create") || (access & Opcodes.ACC_STATIC) == 0 || !descriptor.contains("L" + OBSERVER + ";Z)")) {
                    return method;
                }
                rewritten[0] = true;
                return new MethodVisitor(Opcodes.ASM8, method) {
                    @Override
                    public void visitCode() {
                        super.visitCode();
                        visitVarInsn(Opcodes.ALOAD, OBSERVER_SLOT);
                        visitMethodInsn(Opcodes.INVOKESTATIC, "velmo/emulator/SerializedStreamObserver", "wrap",
                                "(L" + OBSERVER + ";)L" + OBSERVER + ";", false);
                        visitVarInsn(Opcodes.ASTORE, OBSERVER_SLOT);
                    }
                };
            }
        }, 0);
        if (!rewritten[0]) {
            // A different emulator build: better to fail loudly than to run unprotected.
            throw new IllegalStateException("listen stream factory not found in " + SerializeListenResponses.LISTEN_STREAM);
        }
        return writer.toByteArray();
    }
}
