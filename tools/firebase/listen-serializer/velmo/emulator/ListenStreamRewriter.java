package velmo.emulator;

import jdk.internal.org.objectweb.asm.ClassReader;
import jdk.internal.org.objectweb.asm.ClassVisitor;
import jdk.internal.org.objectweb.asm.ClassWriter;
import jdk.internal.org.objectweb.asm.MethodVisitor;
import jdk.internal.org.objectweb.asm.Opcodes;

/**
 * Rewrites the listen stream's class:
 * - its factory method create(context, streamId, converters, manager, responseObserver, experimentalMode)
 *   first replaces responseObserver (local 4) by a SerializedStreamObserver;
 * - its onNext calls InOrderTargets.addTarget(this, targetId, target) in place of this.addTarget(targetId, target).
 */
final class ListenStreamRewriter {
    private static final String OBSERVER = "io/grpc/stub/StreamObserver";
    private static final int OBSERVER_SLOT = 4;
    private static final String LISTEN_REQUEST = "com/google/firestore/v1/ListenRequest";
    private static final String TARGET = "com/google/firestore/v1/Target";

    private ListenStreamRewriter() {}

    static byte[] rewrite(byte[] classBytes) {
        ClassReader reader = new ClassReader(classBytes);
        ClassWriter writer = new ClassWriter(reader, ClassWriter.COMPUTE_MAXS);
        boolean[] rewritten = {false, false};
        reader.accept(new ClassVisitor(Opcodes.ASM8, writer) {
            @Override
            public MethodVisitor visitMethod(int access, String name, String descriptor, String signature, String[] exceptions) {
                MethodVisitor method = super.visitMethod(access, name, descriptor, signature, exceptions);
                if (name.equals("create") && (access & Opcodes.ACC_STATIC) != 0 && descriptor.contains("L" + OBSERVER + ";Z)")) {
                    rewritten[0] = true;
                    return wrapObserver(method);
                }
                if (name.equals("onNext") && descriptor.equals("(L" + LISTEN_REQUEST + ";)V")) {
                    return addTargetsInOrder(method, rewritten);
                }
                return method;
            }
        }, 0);
        if (!rewritten[0] || !rewritten[1]) {
            // A different emulator build: better to fail loudly than to run unprotected.
            throw new IllegalStateException("listen stream factory or target add not found in " + SerializeListenResponses.LISTEN_STREAM);
        }
        return writer.toByteArray();
    }

    private static MethodVisitor wrapObserver(MethodVisitor method) {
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

    // The stack holds (this, targetId, target) for either call.
    private static MethodVisitor addTargetsInOrder(MethodVisitor method, boolean[] rewritten) {
        return new MethodVisitor(Opcodes.ASM8, method) {
            @Override
            public void visitMethodInsn(int opcode, String owner, String name, String descriptor, boolean isInterface) {
                if (opcode == Opcodes.INVOKEVIRTUAL && owner.equals(SerializeListenResponses.LISTEN_STREAM)
                        && name.equals("addTarget") && descriptor.endsWith("L" + TARGET + ";)V")) {
                    rewritten[1] = true;
                    super.visitMethodInsn(Opcodes.INVOKESTATIC, "velmo/emulator/InOrderTargets", "addTarget",
                            "(Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)V", false);
                    return;
                }
                super.visitMethodInsn(opcode, owner, name, descriptor, isInterface);
            }
        };
    }
}
